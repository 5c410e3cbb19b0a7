// What velkinctl needs of the machine's network: IPv4 addresses written or
// resolved, the broadcast addresses of its networks, and UDP sockets that
// send to one receiver. One implementation per platform (network_posix.cpp,
// network_windows.cpp); addresses are IPv4 in network byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkinctl::os {

// An address written in dots ("127.0.0.1"); false for anything else.
bool ParseIpv4(const std::string& text, uint32_t* address);

// A host name (or an address) resolved to its first IPv4 address; false with
// the resolver's reason in *error.
bool ResolveIpv4(const std::string& host, uint32_t* address, std::string* error);

// The limited broadcast address, or the broadcast address of one of this
// machine's networks (the loopback network has none).
bool IsBroadcastAddress(uint32_t address);

// A UDP socket connected to one receiver.
class UdpSender {
 public:
  UdpSender() = default;
  ~UdpSender();
  UdpSender(const UdpSender&) = delete;
  UdpSender& operator=(const UdpSender&) = delete;

  // Opens the socket and connects it; false with the system's reason in *error.
  bool Open(uint32_t address, uint16_t port, std::string* error);
  // Sends one datagram; errors (nobody listening) are ignored.
  void Send(const uint8_t* data, size_t size);

 private:
  intptr_t socket_ = -1;
};

}  // namespace velkinctl::os
