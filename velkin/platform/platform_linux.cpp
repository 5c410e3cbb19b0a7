// Linux implementation of platform.h: POSIX sockets, eventfd events, pthreads
// and the monotonic clock.
#include "velkin/platform/platform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace velkin::platform {

uint64_t MillisecondClock() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- Mutex -------------------------------------------------------------------

struct Mutex {
  pthread_mutex_t m;
};

Mutex* MutexCreate() {
  auto* m = new (std::nothrow) Mutex;
  if (m != nullptr && pthread_mutex_init(&m->m, nullptr) != 0) {
    delete m;
    return nullptr;
  }
  return m;
}

void MutexDestroy(Mutex* m) {
  if (m == nullptr) return;
  pthread_mutex_destroy(&m->m);
  delete m;
}

void MutexLock(Mutex* m) { pthread_mutex_lock(&m->m); }
void MutexUnlock(Mutex* m) { pthread_mutex_unlock(&m->m); }

// ---- Event: an eventfd; reading it resets it -----------------------------------

struct Event {
  int fd;
  // Set after every signal, cleared when a wait takes it: lets a busy
  // receive loop notice a cancel without a system call per datagram. It may
  // briefly read true after the signal was taken; never false while the
  // eventfd holds a signal that no one has taken.
  std::atomic<bool> pending{false};
};

Event* EventCreate() {
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return nullptr;
  auto* e = new (std::nothrow) Event;
  if (e == nullptr) {
    close(fd);
    return nullptr;
  }
  e->fd = fd;
  return e;
}

void EventDestroy(Event* e) {
  if (e == nullptr) return;
  close(e->fd);
  delete e;
}

void EventSignal(Event* e) {
  uint64_t one = 1;
  ssize_t r = write(e->fd, &one, sizeof one);
  (void)r;
  e->pending.store(true, std::memory_order_release);
}

// Consumes the signal if it is set; true when it was. The flag is cleared
// before the read: a signal whose write the read misses sets it again after
// (EventSignal writes first), so it never reads false while a signal waits.
static bool EventTake(Event* e) {
  e->pending.store(false, std::memory_order_seq_cst);
  uint64_t value;
  return read(e->fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

// EventTake, but only when the flag says a signal may be there: saves the
// read that would find nothing, one system call per wait and per reset.
static bool EventTakeIfPending(Event* e) { return e->pending.load(std::memory_order_seq_cst) && EventTake(e); }

void EventReset(Event* e) { EventTakeIfPending(e); }

bool EventWait(Event* e, uint32_t ms) {
  const uint64_t start = MillisecondClock();
  for (;;) {
    if (EventTakeIfPending(e)) return true;
    int timeout = -1;
    if (ms != kWaitForever) {
      uint64_t elapsed = MillisecondClock() - start;
      if (elapsed >= ms) return false;
      timeout = static_cast<int>(ms - elapsed);
    }
    pollfd p{e->fd, POLLIN, 0};
    int r = poll(&p, 1, timeout);
    if (r == 0 && ms != kWaitForever) {
      // The poll timed out; one last look, then give up.
      return EventTake(e);
    }
    // r > 0: signalled, unless another waiter takes it first; r < 0: EINTR.
    if (r > 0 && EventTake(e)) return true;
  }
}

// ---- Threads -------------------------------------------------------------------

struct Thread {
  pthread_t id;
  ThreadMain fn;
  void* arg;
  Event* done;
  bool joined;
};

static void* ThreadTrampoline(void* p) {
  auto* t = static_cast<Thread*>(p);
  t->fn(t->arg);
  EventSignal(t->done);
  return nullptr;
}

Thread* ThreadStart(ThreadMain fn, void* arg) {
  auto* t = new (std::nothrow) Thread{{}, fn, arg, EventCreate(), false};
  if (t == nullptr) return nullptr;
  if (t->done == nullptr || pthread_create(&t->id, nullptr, ThreadTrampoline, t) != 0) {
    EventDestroy(t->done);
    delete t;
    return nullptr;
  }
  return t;
}

bool ThreadJoin(Thread* t, uint32_t ms) {
  if (t->joined) return true;
  if (!EventWait(t->done, ms)) return false;
  EventSignal(t->done);  // keep it set for later joins
  pthread_join(t->id, nullptr);
  t->joined = true;
  return true;
}

void ThreadRelease(Thread* t) {
  if (t == nullptr) return;
  if (!t->joined) {
    // Still running: let it finish on its own. Its Thread record is leaked on
    // purpose, since the trampoline still signals it.
    pthread_detach(t->id);
    return;
  }
  EventDestroy(t->done);
  delete t;
}

// ---- UDP sockets ---------------------------------------------------------------

bool SocketLayerStart() { return true; }
void SocketLayerStop() {}

Socket UdpOpen() {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return s < 0 ? kInvalidSocket : static_cast<Socket>(s);
}

void UdpClose(Socket s) {
  if (s != kInvalidSocket) close(static_cast<int>(s));
}

bool UdpBind(Socket s, uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  return bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool UdpLocalPort(Socket s, uint16_t* port) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &len) != 0) return false;
  *port = a.sin_port;
  return true;
}

void UdpSetReceiveBuffer(Socket s, int bytes) {
  // SO_RCVBUF is capped at net.core.rmem_max; SO_RCVBUFFORCE is not, but
  // needs CAP_NET_ADMIN. Try the uncapped form first.
  if (setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool UdpSendTo(Socket s, const void* data, size_t length, uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  return sendto(static_cast<int>(s), data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(length);
}

ReceiveResult UdpReceive(Socket s, void* buffer, size_t capacity, size_t* length, uint32_t* address,
                         uint16_t* port, Event* cancel) {
  const int fd = static_cast<int>(s);
  for (;;) {
    // The cancel goes first: under a steady stream of datagrams the socket
    // never runs empty, and the receiving thread must still be stoppable.
    if (cancel != nullptr && cancel->pending.load(std::memory_order_acquire) && EventTake(cancel))
      return ReceiveResult::Cancelled;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes recvfrom report the datagram's real length, so a
    // datagram longer than the buffer is recognised instead of cut short.
    ssize_t n = recvfrom(fd, buffer, capacity, MSG_DONTWAIT | MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                         &fromLen);
    if (n >= 0) {
      if (static_cast<size_t>(n) > capacity) return ReceiveResult::Truncated;
      *length = static_cast<size_t>(n);
      *address = from.sin_addr.s_addr;
      *port = from.sin_port;
      return ReceiveResult::Datagram;
    }
    if (errno == EBADF || errno == ENOTSOCK) return ReceiveResult::Closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return ReceiveResult::Error;
    if (errno == EINTR) continue;

    pollfd p[2] = {{fd, POLLIN, 0}, {cancel != nullptr ? cancel->fd : -1, POLLIN, 0}};
    int r = poll(p, cancel != nullptr ? 2 : 1, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return ReceiveResult::Error;
    }
    if (cancel != nullptr && (p[1].revents & POLLIN) != 0 && EventTake(cancel)) return ReceiveResult::Cancelled;
    if ((p[0].revents & POLLNVAL) != 0) return ReceiveResult::Closed;
  }
}

}  // namespace velkin::platform
