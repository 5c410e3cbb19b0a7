// BenchService: the smallest touch service the benchmarks need, so that the
// service's own cost is the same few system calls for the library and for
// the plain-UDP floors it is compared with.
//
// One UDP socket on 127.0.0.1 and one thread. The thread welcomes a client's
// hello, sends it a heartbeat every second, and answers GetDeviceInfo
// requests with a reply built once, and acknowledges uploads (a Bitmap of
// nothing for the Announce, of everything for the Query). It answers a ping datagram (kPingRequest,
// as long as a GetDeviceInfo request datagram) with a datagram as long as the
// GetDeviceInfo reply, from the same thread and socket: the ping-pong floor.
//
// Other threads send Messages to the client (touch frames) through
// SendMessage, and raw datagrams to the floors through SendRaw; both go out
// from the service's socket, so the source is the same for both sides.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace velkin::bench {

constexpr uint8_t kPingRequest = 0x50;
constexpr uint8_t kPingReply = 0x51;
constexpr uint32_t kBenchDeviceId = 1;

class BenchService {
 public:
  BenchService();
  ~BenchService();
  BenchService(const BenchService&) = delete;
  BenchService& operator=(const BenchService&) = delete;

  bool Start();
  void Stop();
  uint16_t Port() const { return port_; }  // host order
  int ThreadId() const { return threadId_.load(); }

  // Waits until a client's hello has been welcomed.
  bool WaitClientUp(int timeoutMs) const;

  // Sends a Message datagram to the client: writes the header (0, session id,
  // tag, next datagram sequence) into datagram[0..3] and sends `length` bytes.
  void SendMessage(uint8_t* datagram, size_t length, uint8_t tag = 0);
  // Sends bytes as they are to 127.0.0.1:port (host order).
  void SendRaw(const uint8_t* bytes, size_t length, uint16_t port);

  // Sizes of the GetDeviceInfo exchange, transport header included; the ping
  // floor uses the same sizes.
  size_t RequestDatagramBytes() const { return 4 + 14; }
  size_t ReplyDatagramBytes() const { return reply_.size(); }
  uint64_t CommandsAnswered() const { return commands_.load(); }
  // Uploads (multi-fragment messages from the client) acknowledged whole.
  uint64_t UploadsAcknowledged() const { return uploads_.load(); }

 private:
  void Run();
  void Handle(const uint8_t* d, size_t length, uint32_t address, uint16_t port);

  int socket_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> threadId_{0};

  std::atomic<bool> clientUp_{false};
  std::atomic<uint32_t> clientAddress_{0};  // network order
  std::atomic<uint16_t> clientPort_{0};     // network order
  std::atomic<uint8_t> sessionId_{0};
  std::atomic<uint8_t> nextSeq_{0};
  std::atomic<uint64_t> commands_{0};
  std::atomic<uint64_t> uploads_{0};

  std::vector<uint8_t> reply_;  // the whole GetDeviceInfo reply datagram
  std::vector<uint8_t> pong_;   // the ping reply: as long as reply_
};

}  // namespace velkin::bench
