// The receivers of velkinctl tuio: `--to HOST:PORT[@ID]`, resolved to IPv4
// addresses, and the UDP sockets that send to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velkinctl {

namespace os {
class UdpSender;
}

struct TuioTarget {
  std::string text;                // as given
  uint32_t address = 0;            // IPv4, network byte order
  uint16_t port = 0;               // host byte order
  std::optional<uint32_t> device;  // only this device's bundles
  bool loopback = false;
};

// Parses and resolves one --to value. Returns an empty string and fills *out,
// or the reason it is refused (no port, port 0, a name that does not
// resolve, a broadcast address).
std::string ParseTuioTarget(const std::string& text, TuioTarget* out);

// One connected UDP socket per target.
class TuioSender {
 public:
  explicit TuioSender(std::vector<TuioTarget> targets);  // throws Failure (exit 1) when a socket fails
  ~TuioSender();
  TuioSender(const TuioSender&) = delete;
  TuioSender& operator=(const TuioSender&) = delete;

  // Sends to every target that takes this device; errors (nobody listening) are ignored.
  void Send(uint32_t deviceId, const uint8_t* data, size_t size);
  const std::vector<TuioTarget>& Targets() const { return targets_; }

 private:
  std::vector<TuioTarget> targets_;
  std::vector<std::unique_ptr<os::UdpSender>> senders_;
};

}  // namespace velkinctl
