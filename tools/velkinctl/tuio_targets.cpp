#include "tuio_targets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli.h"

namespace velkinctl {

namespace {

bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// The limited broadcast address, or the broadcast address of one of this machine's networks.
bool IsBroadcast(uint32_t address) {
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

}  // namespace

std::string ParseTuioTarget(const std::string& text, TuioTarget* out) {
  TuioTarget t;
  t.text = text;
  std::string rest = text;
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    uint64_t id = 0;
    if (!ParseNumber(rest.substr(at + 1), UINT32_MAX, &id)) return "expected a device id after '@'";
    t.device = static_cast<uint32_t>(id);
    rest.resize(at);
  }
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return "expected HOST:PORT, such as 127.0.0.1:3333";
  uint64_t port = 0;
  if (!ParseNumber(rest.substr(colon + 1), 65535, &port) || port == 0) return "expected a port from 1 to 65535";
  t.port = static_cast<uint16_t>(port);
  const std::string host = rest.substr(0, colon);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) return "'" + host + "' does not resolve to an IPv4 address";
  t.address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  if (IsBroadcast(t.address)) return "a broadcast address is refused (send to one machine)";
  t.loopback = (ntohl(t.address) >> 24) == 127;
  *out = t;
  return "";
}

TuioSender::TuioSender(std::vector<TuioTarget> targets) : targets_(std::move(targets)) {
  for (const TuioTarget& t : targets_) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = t.address;
    to.sin_port = htons(t.port);
    if (s < 0 || connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      const std::string reason = std::strerror(errno);
      if (s >= 0) close(s);
      for (int open : sockets_) close(open);
      throw Failure{kExitFailed, "--to " + t.text + ": cannot send there: " + reason};
    }
    sockets_.push_back(s);
  }
}

TuioSender::~TuioSender() {
  for (int s : sockets_) close(s);
}

void TuioSender::Send(uint32_t deviceId, const uint8_t* data, size_t size) {
  for (size_t i = 0; i < targets_.size(); ++i) {
    if (targets_[i].device && *targets_[i].device != deviceId) continue;
    (void)send(sockets_[i], data, size, 0);
  }
}

}  // namespace velkinctl
