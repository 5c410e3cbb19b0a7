// POSIX implementation of the simulator's UDP layer: sockets, eventfd, poll.
#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "simulator/engine/net/socket_address.h"
#include "simulator/engine/net/udp_socket.h"

namespace velkin::sim::net {

struct UdpSocket {
  int fd;
};

struct Wakeup {
  int fd;
};

UdpSocket* OpenUdp(int bufferBytes, std::string* error) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) {
    if (error) *error = std::string("cannot create a UDP socket: ") + std::strerror(errno);
    return nullptr;
  }
  if (bufferBytes > 0) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  }
  return new UdpSocket{fd};
}

void CloseUdp(UdpSocket* s) {
  if (s == nullptr) return;
  close(s->fd);
  delete s;
}

bool BindUdp(UdpSocket* s, uint32_t address, uint16_t port, bool reuse, std::string* error) {
  if (reuse) {
    int yes = 1;
    setsockopt(s->fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  }
  sockaddr_in a = ToSockaddr(address, port);
  if (bind(s->fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

uint16_t LocalPort(UdpSocket* s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return PortOf(a);
}

void SendUdp(UdpSocket* s, uint32_t address, uint16_t port, const void* data, size_t length) {
  sockaddr_in a = ToSockaddr(address, port);
  sendto(s->fd, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

long TryReceiveUdp(UdpSocket* s, void* buffer, size_t capacity, uint32_t* address, uint16_t* port) {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  ssize_t n = recvfrom(s->fd, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return -1;
  *address = from.sin_addr.s_addr;
  *port = PortOf(from);
  return static_cast<long>(n);
}

Wakeup* CreateWakeup() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd < 0 ? nullptr : new Wakeup{fd};
}

void DestroyWakeup(Wakeup* w) {
  if (w == nullptr) return;
  close(w->fd);
  delete w;
}

void SignalWakeup(Wakeup* w) {
  uint64_t one = 1;
  ssize_t r = write(w->fd, &one, sizeof one);
  (void)r;
}

bool WaitReadable(UdpSocket* s, Wakeup* w, int timeoutMs) {
  pollfd p[2] = {{s->fd, POLLIN, 0}, {w->fd, POLLIN, 0}};
  poll(p, 2, timeoutMs);
  return (p[1].revents & POLLIN) != 0;
}

}  // namespace velkin::sim::net
