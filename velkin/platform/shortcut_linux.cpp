// Linux shortcut operations on X11: key strokes through the XTest extension
// and the broadcast as a ClientMessage to every top-level window.
//
// libX11 and libXtst are loaded at run time, so the library has no link-time
// X dependency and works where X is not installed; without them, or without
// a display, every operation does nothing. The few Xlib types and functions
// used are declared here (the ABI of libX11.so.6 and libXtst.so.6).
//
// The operations run on the receiver threads of every session and at session
// start. They share one display connection of their own, opened on first use
// and guarded by a mutex of this file. While one of them runs, protocol errors
// on that connection (a window that vanished before the ClientMessage reached
// it, say) are ignored instead of ending the process; errors on any other
// connection go on to the handler the application had set. If the X server
// goes away, the connection is abandoned and the operations do nothing from
// then on.
#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "velkin/platform/platform.h"

namespace velkin::platform {

namespace {

// ---- Xlib declarations ----------------------------------------------------------

struct XDisplay;  // opaque
struct XErrorEvent;
using XWindow = unsigned long;
using XAtom = unsigned long;
using XKeySym = unsigned long;
using XBool = int;
using XStatus = int;
using XKeyCode = unsigned char;

struct XClientMessageEvent {
  int type;
  unsigned long serial;
  XBool sendEvent;
  XDisplay* display;
  XWindow window;
  XAtom messageType;
  int format;
  union {
    char b[20];
    short s[10];
    long l[5];
  } data;
};

union XEvent {
  int type;
  XClientMessageEvent client;
  long pad[24];
};

static_assert(sizeof(XEvent) == 24 * sizeof(long));
static_assert(offsetof(XClientMessageEvent, data) == (sizeof(long) == 8 ? 56 : 28));

constexpr int kClientMessage = 33;
constexpr XBool kFalse = 0;
constexpr XBool kTrue = 1;
constexpr XAtom kAtomWindow = 33;  // the predefined atom WINDOW
constexpr int kSuccess = 0;
constexpr long kNoEventMask = 0;
constexpr unsigned long kCurrentTime = 0;

using XErrorHandler = int (*)(XDisplay*, XErrorEvent*);
using XIOErrorExitHandler = void (*)(XDisplay*, void*);

struct XFunctions {
  XDisplay* (*OpenDisplay)(const char*) = nullptr;
  XWindow (*DefaultRootWindow)(XDisplay*) = nullptr;
  XAtom (*InternAtom)(XDisplay*, const char*, XBool) = nullptr;
  XKeyCode (*KeysymToKeycode)(XDisplay*, XKeySym) = nullptr;
  XStatus (*QueryTree)(XDisplay*, XWindow, XWindow*, XWindow*, XWindow**, unsigned int*) = nullptr;
  int (*GetWindowProperty)(XDisplay*, XWindow, XAtom, long, long, XBool, XAtom, XAtom*, int*, unsigned long*,
                           unsigned long*, unsigned char**) = nullptr;
  XStatus (*SendEvent)(XDisplay*, XWindow, XBool, long, XEvent*) = nullptr;
  int (*Free)(void*) = nullptr;
  int (*Flush)(XDisplay*) = nullptr;
  XErrorHandler (*SetErrorHandler)(XErrorHandler) = nullptr;
  void (*SetIOErrorExitHandler)(XDisplay*, XIOErrorExitHandler, void*) = nullptr;  // libX11 1.7 and later
  XBool (*TestQueryExtension)(XDisplay*, int*, int*, int*, int*) = nullptr;
  int (*TestFakeKeyEvent)(XDisplay*, unsigned int, XBool, unsigned long) = nullptr;
};

template <typename Fn>
bool Resolve(void* library, const char* name, Fn* fn) {
  *fn = reinterpret_cast<Fn>(dlsym(library, name));
  return *fn != nullptr;
}

// ---- virtual-key code -> keysym -------------------------------------------------

constexpr std::array<uint32_t, 256> MakeKeysymTable() {
  std::array<uint32_t, 256> t{};
  t[0x03] = 0xFF6B;  // cancel -> Break
  t[0x08] = 0xFF08;  // BackSpace
  t[0x09] = 0xFF09;  // Tab
  t[0x0C] = 0xFF0B;  // Clear
  t[0x0D] = 0xFF0D;  // Return
  t[0x10] = 0xFFE1;  // shift -> Shift_L
  t[0x11] = 0xFFE3;  // control -> Control_L
  t[0x12] = 0xFFE9;  // menu -> Alt_L
  t[0x13] = 0xFF13;  // Pause
  t[0x14] = 0xFFE5;  // Caps_Lock
  t[0x1B] = 0xFF1B;  // Escape
  t[0x1C] = 0xFF23;  // convert -> Henkan
  t[0x1D] = 0xFF22;  // non-convert -> Muhenkan
  t[0x20] = 0x0020;  // space
  t[0x21] = 0xFF55;  // Prior (Page Up)
  t[0x22] = 0xFF56;  // Next (Page Down)
  t[0x23] = 0xFF57;  // End
  t[0x24] = 0xFF50;  // Home
  t[0x25] = 0xFF51;  // Left
  t[0x26] = 0xFF52;  // Up
  t[0x27] = 0xFF53;  // Right
  t[0x28] = 0xFF54;  // Down
  t[0x29] = 0xFF60;  // Select
  t[0x2A] = 0xFF61;  // Print
  t[0x2B] = 0xFF62;  // Execute
  t[0x2C] = 0xFF61;  // snapshot -> Print
  t[0x2D] = 0xFF63;  // Insert
  t[0x2E] = 0xFFFF;  // Delete
  t[0x2F] = 0xFF6A;  // Help
  for (uint32_t d = 0; d < 10; ++d) t[0x30 + d] = 0x30 + d;         // 0..9
  for (uint32_t c = 0; c < 26; ++c) t[0x41 + c] = 0x61 + c;         // a..z
  t[0x5B] = 0xFFEB;  // Super_L
  t[0x5C] = 0xFFEC;  // Super_R
  t[0x5D] = 0xFF67;  // applications -> Menu
  t[0x5F] = 0x1008FF2F;  // Sleep
  for (uint32_t d = 0; d < 10; ++d) t[0x60 + d] = 0xFFB0 + d;       // KP_0..KP_9
  t[0x6A] = 0xFFAA;  // KP_Multiply
  t[0x6B] = 0xFFAB;  // KP_Add
  t[0x6C] = 0xFFAC;  // KP_Separator
  t[0x6D] = 0xFFAD;  // KP_Subtract
  t[0x6E] = 0xFFAE;  // KP_Decimal
  t[0x6F] = 0xFFAF;  // KP_Divide
  for (uint32_t f = 0; f < 24; ++f) t[0x70 + f] = 0xFFBE + f;       // F1..F24
  t[0x90] = 0xFF7F;  // Num_Lock
  t[0x91] = 0xFF14;  // Scroll_Lock
  t[0xA0] = 0xFFE1;  // Shift_L
  t[0xA1] = 0xFFE2;  // Shift_R
  t[0xA2] = 0xFFE3;  // Control_L
  t[0xA3] = 0xFFE4;  // Control_R
  t[0xA4] = 0xFFE9;  // Alt_L
  t[0xA5] = 0xFFEA;  // Alt_R
  t[0xA6] = 0x1008FF26;  // Back
  t[0xA7] = 0x1008FF27;  // Forward
  t[0xA8] = 0x1008FF29;  // Refresh
  t[0xA9] = 0x1008FF28;  // Stop
  t[0xAA] = 0x1008FF1B;  // Search
  t[0xAB] = 0x1008FF30;  // Favorites
  t[0xAC] = 0x1008FF18;  // HomePage
  t[0xAD] = 0x1008FF12;  // AudioMute
  t[0xAE] = 0x1008FF11;  // AudioLowerVolume
  t[0xAF] = 0x1008FF13;  // AudioRaiseVolume
  t[0xB0] = 0x1008FF17;  // AudioNext
  t[0xB1] = 0x1008FF16;  // AudioPrev
  t[0xB2] = 0x1008FF15;  // AudioStop
  t[0xB3] = 0x1008FF14;  // AudioPlay
  t[0xB4] = 0x1008FF19;  // Mail
  t[0xB5] = 0x1008FF32;  // AudioMedia
  t[0xB6] = 0x1008FF33;  // MyComputer
  t[0xB7] = 0x1008FF1D;  // Calculator
  t[0xBA] = 0x003B;  // semicolon
  t[0xBB] = 0x003D;  // equal
  t[0xBC] = 0x002C;  // comma
  t[0xBD] = 0x002D;  // minus
  t[0xBE] = 0x002E;  // period
  t[0xBF] = 0x002F;  // slash
  t[0xC0] = 0x0060;  // grave
  t[0xDB] = 0x005B;  // bracketleft
  t[0xDC] = 0x005C;  // backslash
  t[0xDD] = 0x005D;  // bracketright
  t[0xDE] = 0x0027;  // apostrophe
  t[0xE2] = 0x003C;  // the extra key of 102-key keyboards -> less
  return t;
}

constexpr std::array<uint32_t, 256> kKeysyms = MakeKeysymTable();

// ---- the shared connection ------------------------------------------------------

struct XState {
  std::mutex lock;
  bool loadTried = false;
  bool loaded = false;
  XFunctions x;
  XDisplay* display = nullptr;
  bool openTried = false;
  bool xtest = false;
  XWindow root = 0;
  XAtom clientListAtom = 0;  // _NET_CLIENT_LIST, 0 until a window manager has created it
};

// Read by the error handlers, which may run on any thread that uses Xlib.
std::atomic<XDisplay*> gTrappedDisplay{nullptr};
std::atomic<XErrorHandler> gPreviousErrorHandler{nullptr};
std::atomic<bool> gConnectionLost{false};

XState& State() {
  static XState* state = new XState;  // lives as long as the process: receiver threads may outlive statics
  return *state;
}

int IgnoreOwnErrors(XDisplay* display, XErrorEvent* error) {
  if (display == gTrappedDisplay.load()) return 0;
  XErrorHandler previous = gPreviousErrorHandler.load();
  return previous != nullptr ? previous(display, error) : 0;
}

void OnConnectionLost(XDisplay*, void*) { gConnectionLost.store(true); }

bool Load(XState& s) {
  if (s.loadTried) return s.loaded;
  s.loadTried = true;
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
  XFunctions& x = s.x;
  bool ok = Resolve(x11, "XOpenDisplay", &x.OpenDisplay) && Resolve(x11, "XDefaultRootWindow", &x.DefaultRootWindow) &&
            Resolve(x11, "XInternAtom", &x.InternAtom) && Resolve(x11, "XKeysymToKeycode", &x.KeysymToKeycode) &&
            Resolve(x11, "XQueryTree", &x.QueryTree) && Resolve(x11, "XGetWindowProperty", &x.GetWindowProperty) &&
            Resolve(x11, "XSendEvent", &x.SendEvent) && Resolve(x11, "XFree", &x.Free) &&
            Resolve(x11, "XFlush", &x.Flush) && Resolve(x11, "XSetErrorHandler", &x.SetErrorHandler);
  if (!ok) {
    dlclose(x11);
    if (xtst != nullptr) dlclose(xtst);
    s.x = XFunctions{};
    return false;
  }
  Resolve(x11, "XSetIOErrorExitHandler", &x.SetIOErrorExitHandler);
  if (xtst != nullptr && !(Resolve(xtst, "XTestQueryExtension", &x.TestQueryExtension) &&
                           Resolve(xtst, "XTestFakeKeyEvent", &x.TestFakeKeyEvent))) {
    x.TestQueryExtension = nullptr;
    x.TestFakeKeyEvent = nullptr;
  }
  s.loaded = true;
  return true;
}

// Lock held. Opens the connection on first use; retry makes a failed open be
// tried again (session start does that, the per-action operations do not).
XDisplay* Display(XState& s, bool retry) {
  if (gConnectionLost.load()) return nullptr;
  if (s.display != nullptr) return s.display;
  if ((s.openTried && !retry) || !Load(s)) return nullptr;
  s.openTried = true;
  XDisplay* d = s.x.OpenDisplay(nullptr);
  if (d == nullptr) return nullptr;
  if (s.x.SetIOErrorExitHandler != nullptr) s.x.SetIOErrorExitHandler(d, OnConnectionLost, nullptr);
  s.root = s.x.DefaultRootWindow(d);
  int event = 0, error = 0, major = 0, minor = 0;
  s.xtest = s.x.TestQueryExtension != nullptr && s.x.TestQueryExtension(d, &event, &error, &major, &minor) != kFalse;
  s.display = d;
  gTrappedDisplay.store(d);
  return d;
}

// While alive, protocol errors on our connection are ignored. Restores the
// previous handler unless the application installed another one meanwhile.
class ErrorTrap {
 public:
  explicit ErrorTrap(const XFunctions& x) : x_(x) { gPreviousErrorHandler.store(x_.SetErrorHandler(IgnoreOwnErrors)); }
  ~ErrorTrap() {
    XErrorHandler current = x_.SetErrorHandler(gPreviousErrorHandler.load());
    if (current != IgnoreOwnErrors) x_.SetErrorHandler(current);
  }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

 private:
  const XFunctions& x_;
};

bool Contains(const XWindow* windows, unsigned int count, XWindow w) {
  for (unsigned int i = 0; i < count; ++i)
    if (windows[i] == w) return true;
  return false;
}

void SendClientMessage(XState& s, XWindow window, XAtom type, uintptr_t wParam, intptr_t lParam) {
  XEvent event{};
  event.client.type = kClientMessage;
  event.client.sendEvent = kTrue;
  event.client.display = s.display;
  event.client.window = window;
  event.client.messageType = type;
  event.client.format = 32;
  event.client.data.l[0] = static_cast<long>(wParam);
  event.client.data.l[1] = static_cast<long>(lParam);
  s.x.SendEvent(s.display, window, kFalse, kNoEventMask, &event);
}

}  // namespace

uint32_t RegisterShortcutMessage(const char* name) {
  XState& s = State();
  std::lock_guard guard(s.lock);
  XDisplay* d = Display(s, true);
  if (d == nullptr || name == nullptr) return 0;
  ErrorTrap trap(s.x);
  const XAtom atom = s.x.InternAtom(d, name, kFalse);
  return gConnectionLost.load() ? 0 : static_cast<uint32_t>(atom);
}

void InjectKey(int32_t virtualKey, int32_t, bool release) {
  // The scan code is not needed here: the keysym is looked up in the
  // server's current keymap.
  if (virtualKey < 0 || virtualKey > 255 || kKeysyms[static_cast<size_t>(virtualKey)] == 0) return;
  XState& s = State();
  std::lock_guard guard(s.lock);
  XDisplay* d = Display(s, false);
  if (d == nullptr || !s.xtest) return;
  ErrorTrap trap(s.x);
  const XKeyCode code = s.x.KeysymToKeycode(d, kKeysyms[static_cast<size_t>(virtualKey)]);
  if (code == 0 || gConnectionLost.load()) return;  // no key of the keymap produces it
  s.x.TestFakeKeyEvent(d, code, release ? kFalse : kTrue, kCurrentTime);
  s.x.Flush(d);
}

void BroadcastMessage(uint32_t messageId, uintptr_t wParam, intptr_t lParam) {
  if (messageId == 0) return;
  XState& s = State();
  std::lock_guard guard(s.lock);
  XDisplay* d = Display(s, false);
  if (d == nullptr) return;
  ErrorTrap trap(s.x);

  // The top-level windows: the root's children, and the client windows that
  // a reparenting window manager lists in _NET_CLIENT_LIST (they are then
  // no longer children of the root themselves).
  XWindow rootReturn = 0, parentReturn = 0;
  XWindow* children = nullptr;
  unsigned int childCount = 0;
  if (s.x.QueryTree(d, s.root, &rootReturn, &parentReturn, &children, &childCount) == 0 || gConnectionLost.load()) {
    children = nullptr;
    childCount = 0;
  }
  for (unsigned int i = 0; i < childCount && !gConnectionLost.load(); ++i)
    SendClientMessage(s, children[i], messageId, wParam, lParam);

  if (s.clientListAtom == 0 && !gConnectionLost.load()) s.clientListAtom = s.x.InternAtom(d, "_NET_CLIENT_LIST", kTrue);
  if (s.clientListAtom != 0 && !gConnectionLost.load()) {
    XAtom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (s.x.GetWindowProperty(d, s.root, s.clientListAtom, 0, 65536, kFalse, kAtomWindow, &type, &format, &count,
                              &remaining, &data) == kSuccess &&
        data != nullptr) {
      if (type == kAtomWindow && format == 32) {
        const auto* clients = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
        for (unsigned long i = 0; i < count && !gConnectionLost.load(); ++i)
          if (!Contains(children, childCount, clients[i])) SendClientMessage(s, clients[i], messageId, wParam, lParam);
      }
      s.x.Free(data);
    }
  }
  if (children != nullptr) s.x.Free(children);
  if (!gConnectionLost.load()) s.x.Flush(d);
}

}  // namespace velkin::platform
