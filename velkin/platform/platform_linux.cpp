// Linux implementation of platform.h: POSIX sockets, futex events, pthreads
// and the monotonic clock.
#include "velkin/platform/platform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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
#ifdef VELKIN_PACING_WITHOUT_SLEEP
  // Set only by the fuzz build: pauses (the 1 ms between fragments) return at
  // once, so that a fuzzer drives the pacing code without waiting.
  if (ms > 0) return;
#endif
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

// ---- Event: a futex word; waking costs a system call only when someone waits --

struct Event {
  // 1 while signalled. The futex word that waits sleep on.
  std::atomic<uint32_t> signalled{0};
  // Threads in EventWait past its first look: a signal wakes the futex only
  // when there is one.
  std::atomic<uint32_t> waiters{0};
  // The socket of a receive blocked with this event as its cancel (-1: none):
  // a signal wakes that receive with an empty datagram to the socket itself.
  std::atomic<int> blockedReceive{-1};
};

namespace {

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the atomic is the futex word");
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op | FUTEX_PRIVATE_FLAG, value, timeout, nullptr,
                 FUTEX_BITSET_MATCH_ANY);
}

// Consumes the signal if it is set; true when it was. The first look only
// reads, so that an unsignalled event costs no locked instruction.
bool EventTake(Event* e) {
  return e->signalled.load(std::memory_order_seq_cst) != 0 && e->signalled.exchange(0, std::memory_order_seq_cst) != 0;
}

// Sends an empty datagram from socket s to its own address, which ends a
// blocking receive on it.
void WakeReceive(int s) {
  sockaddr_in self{};
  socklen_t length = sizeof self;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0) return;
  if (self.sin_addr.s_addr == htonl(INADDR_ANY)) self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const uint8_t none = 0;
  sendto(s, &none, 0, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&self), sizeof self);
}

}  // namespace

Event* EventCreate() { return new (std::nothrow) Event; }

void EventDestroy(Event* e) { delete e; }

void EventSignal(Event* e) {
  // Sequentially consistent with the waiter's count-then-take in EventWait
  // (and the receive's register-then-look in UdpReceive): either the waiter
  // takes this signal itself, or this sees the waiter and wakes it.
  e->signalled.store(1, std::memory_order_seq_cst);
  if (e->waiters.load(std::memory_order_seq_cst) != 0) Futex(&e->signalled, FUTEX_WAKE, 1, nullptr);
  const int blocked = e->blockedReceive.load(std::memory_order_seq_cst);
  if (blocked >= 0) WakeReceive(blocked);
}

void EventReset(Event* e) { e->signalled.store(0, std::memory_order_relaxed); }

bool EventWait(Event* e, uint32_t ms) {
  if (EventTake(e)) return true;
  if (ms == 0) return false;
  timespec deadline{};  // absolute, on the monotonic clock (FUTEX_WAIT_BITSET's default)
  if (ms != kWaitForever) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
  }
  e->waiters.fetch_add(1, std::memory_order_seq_cst);
  bool taken = false;
  for (;;) {
    if (e->signalled.exchange(0, std::memory_order_seq_cst) != 0) {
      taken = true;
      break;
    }
    // Sleeps only while the word is still 0; returns at a wake, a signal
    // set meanwhile (EAGAIN), an interruption or the deadline.
    if (Futex(&e->signalled, FUTEX_WAIT_BITSET, 0, ms == kWaitForever ? nullptr : &deadline) != 0 &&
        errno == ETIMEDOUT) {
      taken = e->signalled.exchange(0, std::memory_order_seq_cst) != 0;  // one last look
      break;
    }
  }
  e->waiters.fetch_sub(1, std::memory_order_seq_cst);
  return taken;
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

namespace {
struct DetachedStart {
  ThreadMain fn;
  void* arg;
};

void* DetachedTrampoline(void* p) {
  const DetachedStart start = *static_cast<DetachedStart*>(p);
  delete static_cast<DetachedStart*>(p);
  start.fn(start.arg);
  return nullptr;
}
}  // namespace

bool ThreadStartDetached(ThreadMain fn, void* arg) {
  auto* start = new (std::nothrow) DetachedStart{fn, arg};
  if (start == nullptr) return false;
  pthread_attr_t attributes;
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    pthread_t id;
    started = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
              pthread_create(&id, &attributes, DetachedTrampoline, start) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) delete start;
  return started;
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
  // One blocking receive per datagram. A cancel signalled while it blocks
  // wakes it with an empty datagram of its own (EventSignal).
  if (cancel != nullptr) cancel->blockedReceive.store(fd, std::memory_order_seq_cst);
  ReceiveResult result = ReceiveResult::Error;
  for (;;) {
    // The cancel goes first: under a steady stream of datagrams the socket
    // never runs empty, and the receiving thread must still be stoppable.
    if (cancel != nullptr && EventTake(cancel)) {
      result = ReceiveResult::Cancelled;
      break;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // MSG_TRUNC makes recvfrom report the datagram's real length, so a
    // datagram longer than the buffer is recognised instead of cut short.
    const ssize_t n = recvfrom(fd, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n >= 0) {
      // An empty datagram that a cancel sent to wake this receive.
      if (n == 0 && cancel != nullptr && cancel->signalled.load(std::memory_order_seq_cst) != 0) continue;
      if (static_cast<size_t>(n) > capacity) {
        result = ReceiveResult::Truncated;
        break;
      }
      *length = static_cast<size_t>(n);
      *address = from.sin_addr.s_addr;
      *port = from.sin_port;
      result = ReceiveResult::Datagram;
      break;
    }
    if (errno == EINTR) continue;
    result = errno == EBADF || errno == ENOTSOCK ? ReceiveResult::Closed : ReceiveResult::Error;
    break;
  }
  if (cancel != nullptr) cancel->blockedReceive.store(-1, std::memory_order_relaxed);
  return result;
}

}  // namespace velkin::platform
