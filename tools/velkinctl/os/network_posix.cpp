#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/network.h"

namespace velkinctl::os {

bool ParseIpv4(const std::string& text, uint32_t* address) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  *address = parsed.s_addr;
  return true;
}

bool ResolveIpv4(const std::string& host, uint32_t* address, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) {
    *error = rc != 0 ? gai_strerror(rc) : "no address";
    return false;
  }
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

bool IsBroadcastAddress(uint32_t address) {
  if (address == htonl(INADDR_BROADCAST)) return true;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
    if ((a->ifa_flags & IFF_BROADCAST) == 0 || a->ifa_broadaddr == nullptr ||
        a->ifa_broadaddr->sa_family != AF_INET)
      continue;
    found = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr == address;
  }
  freeifaddrs(list);
  return found;
}

UdpSender::~UdpSender() {
  if (socket_ >= 0) close(static_cast<int>(socket_));
}

bool UdpSender::Open(uint32_t address, uint16_t port, std::string* error) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address;
  to.sin_port = htons(port);
  if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    *error = std::strerror(errno);
    if (s >= 0) close(s);
    return false;
  }
  socket_ = s;
  return true;
}

void UdpSender::Send(const uint8_t* data, size_t size) {
  if (socket_ >= 0) (void)send(static_cast<int>(socket_), data, size, 0);
}

}  // namespace velkinctl::os
