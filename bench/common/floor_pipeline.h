// The floor of the touch-frame path: a receiver thread that takes each
// datagram off a UDP socket and hands it to a second thread, which calls a
// function with it. That is the library's shape - a receiver thread, a
// bounded pool of 64 buffers, a queue and a dispatcher thread woken when the
// queue becomes non-empty - with nothing else: no protocol checks, no
// decoding, no copy (the datagram is received straight into its buffer).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace velkin::bench {

class FloorPipeline {
 public:
  using Handler = void (*)(const uint8_t* datagram, size_t length, void* user);
  static constexpr int kSlots = 64;
  static constexpr size_t kSlotBytes = 8192;

  FloorPipeline(Handler handler, void* user);
  ~FloorPipeline();
  FloorPipeline(const FloorPipeline&) = delete;
  FloorPipeline& operator=(const FloorPipeline&) = delete;

  bool Start();
  void Stop();
  uint16_t Port() const { return port_; }  // host order
  int ReceiverThreadId() const { return receiverId_.load(); }
  int ConsumerThreadId() const { return consumerId_.load(); }
  uint64_t Dropped() const { return dropped_.load(); }  // datagrams that found every buffer in use

 private:
  void Receive();
  void Consume();

  Handler handler_;
  void* user_;
  int socket_ = -1;
  uint16_t port_ = 0;
  std::thread receiver_;
  std::thread consumer_;
  std::atomic<bool> running_{false};
  std::atomic<int> receiverId_{0};
  std::atomic<int> consumerId_{0};
  std::atomic<uint64_t> dropped_{0};

  std::vector<uint8_t> buffers_;  // kSlots x kSlotBytes
  size_t lengths_[kSlots] = {};
  std::mutex mutex_;  // guards the two lists below
  std::condition_variable wake_;
  int freeList_[kSlots] = {};  // a stack
  int freeCount_ = 0;
  int queue_[kSlots] = {};  // a ring
  int queueHead_ = 0;
  int queueCount_ = 0;
};

}  // namespace velkin::bench
