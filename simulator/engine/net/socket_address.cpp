// The address functions of udp_socket.h, the same on every platform.
#include "simulator/engine/net/socket_address.h"

#include "simulator/engine/net/udp_socket.h"

namespace velkin::sim::net {

uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

uint32_t ParseAddress(const char* text) {
  in_addr a{};
  return inet_pton(AF_INET, text, &a) == 1 ? a.s_addr : 0;
}

std::string FormatAddress(uint32_t address) {
  in_addr a{};
  a.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace velkin::sim::net
