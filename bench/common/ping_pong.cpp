#include "bench/common/ping_pong.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkin::bench {

int OpenLoopbackSocket() {
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

sockaddr_in ServiceAddress(const BenchService& service) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(service.Port());
  return to;
}

PingPong::PingPong(const BenchService& service)
    : socket_(OpenLoopbackSocket()), to_(ServiceAddress(service)), request_(service.RequestDatagramBytes(), 0) {
  request_[0] = kPingRequest;
}

PingPong::~PingPong() {
  if (socket_ >= 0) close(socket_);
}

bool PingPong::RoundTrip() {
  sendto(socket_, request_.data(), request_.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  const ssize_t n = recv(socket_, reply_, sizeof reply_, 0);
  return n > 0 && reply_[0] == kPingReply;
}

}  // namespace velkin::bench
