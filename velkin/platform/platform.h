// platform.h - everything the library needs from the operating system, and
// nothing more. Each platform provides exactly these declarations in one file
// (platform_linux.cpp, platform_windows.cpp; the shortcut operations in
// shortcut_linux.cpp, shortcut_windows.cpp). No other file of the library
// includes an operating-system header.
//
// Addresses and ports cross this interface in network byte order, as the
// session stores them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkin::platform {

// ---- Clock -------------------------------------------------------------------

// Milliseconds from a monotonic clock (the epoch is arbitrary but fixed for
// the process). Callers keep the low 32 bits and compare unsigned differences.
uint64_t MillisecondClock();

// Sleeps for about ms milliseconds.
void SleepMs(uint32_t ms);

// ---- Mutex -------------------------------------------------------------------

// A non-recursive mutex. Create returns null only when the system is out of
// resources.
struct Mutex;
Mutex* MutexCreate();
void MutexDestroy(Mutex* m);
void MutexLock(Mutex* m);
void MutexUnlock(Mutex* m);

// ---- Auto-reset event --------------------------------------------------------

// Signal sets the event; one wait that sees it set clears it and returns true.
// Signalling a set event changes nothing. Waits may be timed (ms) or
// unlimited (kWaitForever).
struct Event;
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
Event* EventCreate();
void EventDestroy(Event* e);
void EventSignal(Event* e);
void EventReset(Event* e);
bool EventWait(Event* e, uint32_t ms);

// ---- Threads -----------------------------------------------------------------

// A joinable thread. ThreadJoin waits up to ms for the thread to end and
// reports whether it has; ThreadRelease frees the handle of an ended thread
// (after a successful join) or detaches a running one.
struct Thread;
using ThreadMain = void (*)(void* arg);
Thread* ThreadStart(ThreadMain fn, void* arg);
bool ThreadJoin(Thread* t, uint32_t ms);
void ThreadRelease(Thread* t);
// A thread that nobody joins: nothing of it is left once fn returns. False
// when it cannot be started (fn is then not called).
bool ThreadStartDetached(ThreadMain fn, void* arg);

// ---- UDP sockets -------------------------------------------------------------

// A socket handle: the descriptor on Linux, a record of the socket and its
// readiness event on Windows.
using Socket = intptr_t;
constexpr Socket kInvalidSocket = -1;
constexpr uint32_t kLoopbackAddress = 0x0100007Fu;  // 127.0.0.1 in network byte order (little-endian host)
// True for 127.0.0.0/8 (address in network byte order, little-endian host).
constexpr bool IsLoopbackAddress(uint32_t address) { return (address & 0xFFu) == 127u; }

// Start and stop the socket layer (reference-counted on platforms that need it).
bool SocketLayerStart();
void SocketLayerStop();

Socket UdpOpen();  // IPv4 datagram socket, or kInvalidSocket
void UdpClose(Socket s);
bool UdpBind(Socket s, uint32_t address, uint16_t port);  // network order; 0/0 = any/system-chosen
bool UdpLocalPort(Socket s, uint16_t* port);              // network order
void UdpSetReceiveBuffer(Socket s, int bytes);            // best effort, beyond the system cap where allowed
// Sends one datagram; the result is the platform's own and not examined by the link.
bool UdpSendTo(Socket s, const void* data, size_t length, uint32_t address, uint16_t port);

enum class ReceiveResult {
  Datagram,   // one datagram of *length bytes from *address:*port
  Truncated,  // a datagram longer than the buffer arrived and was discarded
  Cancelled,  // the cancel event was signalled
  Closed,     // the socket is no longer usable; the receiving thread should end
  Error,      // any other failure; receive again
};
// Blocks until a datagram arrives on s or cancel (if not null) is signalled.
// A datagram already waiting is returned without blocking; a signalled cancel
// is reported before any waiting datagram. A datagram longer than capacity is
// discarded whole (Truncated), never returned cut short.
ReceiveResult UdpReceive(Socket s, void* buffer, size_t capacity, size_t* length, uint32_t* address,
                         uint16_t* port, Event* cancel);

// ---- Shortcut actions --------------------------------------------------------

// The id of the window message registered under name (0 when the platform has
// none, e.g. no display).
uint32_t RegisterShortcutMessage(const char* name);
// One synthesised key press (release false) or release.
void InjectKey(int32_t virtualKey, int32_t scanCode, bool release);
// Posts messageId with wParam and lParam to every top-level window, without waiting.
void BroadcastMessage(uint32_t messageId, uintptr_t wParam, intptr_t lParam);

}  // namespace velkin::platform
