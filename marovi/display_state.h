// What the four handlers learn and the render timer draws.
//
// The handlers run on the library's dispatcher thread, the render timer on
// the UI thread. The two flags are atomic and read without the gate; the
// serial text and the slots are read and written only with the gate held.
// The surface is created once, by the first link-state notification, and
// published through an atomic pointer; only the UI thread draws into it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include <QImage>

namespace marovi {

constexpr int kTouchSlotCount = 20;
constexpr int kPointSlotCount = 255;

// One touch of the last stored frame.
struct TouchSlot {
  int32_t touchId = 0;
  int32_t touchCount = 0;  // touches stored from the frame; the renderer reads it from slot 0
  float x = 0.0f;          // marker position as a fraction of the window's width
  float y = 0.0f;          // ... and of its height
  uint8_t touchState = 0;
  int32_t pointCount = 0;  // points stored for this touch (0: cross and id only)
  int32_t firstPoint = 0;  // index of its first point slot
};

// One point of the last stored frame, touch after touch.
struct PointSlot {
  int32_t pointCount = 0;  // points stored for the touch this point belongs to
  float x = 0.0f;          // fraction of the window's width
  float y = 0.0f;          // fraction of the window's height
};

// A two-state lock taken and released on one thread. The render timer only
// ever tries it, so the UI thread never waits for a handler.
class BufferGate {
 public:
  void Take() { mutex_.lock(); }
  bool TryTake() { return mutex_.try_lock(); }
  void Release() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds the gate for a scope.
class GateHold {
 public:
  explicit GateHold(BufferGate& gate) : gate_(gate) { gate_.Take(); }
  ~GateHold() { gate_.Release(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  BufferGate& gate_;
};

// The image in which the render timer composes a whole frame before it is
// copied onto the window in one go. W x H, the size of the window image.
struct OffscreenSurface {
  QImage image;
};

struct DisplayState {
  std::atomic<bool> devicePresent{false};
  std::atomic<bool> touchSeen{false};
  char16_t serialText[16] = {};
  std::array<TouchSlot, kTouchSlotCount> touchSlots{};
  std::array<PointSlot, kPointSlotCount> pointSlots{};
  BufferGate gate;
  std::atomic<OffscreenSurface*> surface{nullptr};
  // Handler calls completed so far; lets a watcher tell that an event has
  // been taken in even when it changed nothing on the screen.
  std::atomic<uint32_t> eventsHandled{0};
};

// The one display state of the process.
DisplayState& Display();

// Creates the surface for a W x H window unless it exists. Dispatcher thread.
void CreateSurface(int width, int height);

// Releases the surface and returns the slots, the serial text and the flags
// to their start values. Only when no handler can run any more.
void ReleaseDisplayState();

}  // namespace marovi
