// ViewerModel: what the four handlers learn and what the window shows.
//
// The handlers run on the library's dispatcher thread; the model is their
// `user` value. They copy what they receive into the model under its small
// lock and never paint. The window's 33 ms render timer composes the stored
// touches into the current screen (ComposeAndCopy) and paints a copy of it.
//
// Locks, in this order: the handler lock (one handler at a time, also when
// the UI thread catches up with an early link-up), then the model's lock.
// The model's lock is held only to copy; nothing that can block (a command
// to the service, a callback, painting) runs while it is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "marovi/screen.h"
#include "velkin/velkin.h"

namespace marovi {

// The state behind the model's lock.
struct ViewerState {
  bool devicePresent = false;  // a device is known to be attached
  bool touchSeen = false;      // a touch frame was stored since the last link or plug-in event
  ScreenRect area;             // set once before the session starts
  SerialText serialText{};
  TouchSlots touchSlots{};
  PointSlots pointSlots{};
  Screen screen;                 // what the window shows now
  uint64_t screenVersion = 0;  // counts changes of `screen`

  // Clears the screen to black / shows a status text / the serial line on
  // black / the stored touches. Each replaces what was shown.
  void ShowBlack();
  void ShowStatus(StatusText text);
  void ShowSerialLine();
  void ShowTouches();
};

class ViewerModel {
 public:
  ViewerModel() = default;
  ViewerModel(const ViewerModel&) = delete;
  ViewerModel& operator=(const ViewerModel&) = delete;

  // Wiring, before the session starts (UI thread).
  void SetArea(const ScreenRect& area);
  // Called, without any lock, after a change of the screen by a handler;
  // runs on the handler's thread.
  void SetScreenChanged(std::function<void()> notify);

  // The session that the handlers ask for the device list; null while none
  // is open.
  void SetSession(SdkUser* session) { session_.store(session); }
  SdkUser* Session() const { return session_.load(); }

  // Runs change(ViewerState&) under the lock, then tells the window when the
  // screen changed. Any thread; change must not block.
  template <typename Change>
  void Update(Change&& change) {
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      const uint64_t before = state_.screenVersion;
      change(state_);
      changed = state_.screenVersion != before;
    }
    if (changed && screenChanged_) screenChanged_();
  }

  // One tick of the render timer (UI thread). Never waits: when the lock is
  // held the tick is skipped and false returned. Otherwise, while a device is
  // present, a touch frame has been stored and slot 0 holds at least one
  // touch, the stored touches become the screen (only the serial line when
  // the first touch has state 2). Copies the screen into *out when it changed
  // since *version; true then.
  bool ComposeAndCopy(Screen* out, uint64_t* version);
  // Copies the screen into *out when it changed since *version; true then.
  // Takes the lock. UI thread.
  bool CopyIfChanged(Screen* out, uint64_t* version) const;
  // A copy of the current screen, and of the whole state (for tests).
  Screen CurrentScreen() const;
  ViewerState CopyState() const;

  // Returns everything but the area to its start values; for the teardown,
  // when no handler can run any more.
  void Reset();

  // Handler bookkeeping. The handler lock keeps handlers one at a time.
  std::mutex& HandlerLock() { return handlerMutex_; }
  bool linkStateSeen = false;           // handler lock: a link-state notification was handled
  bool linkUpCaughtUp = false;          // handler lock: the UI thread handled a link-up whose notification may follow
  std::atomic<bool> linkEverUp{false};  // set at every link-up; cleared by the teardown
  std::atomic<uint32_t> eventsHandled{0};

  // The model's lock, for tests that hold it to show that the timer never waits.
  std::mutex& LockForTests() { return mutex_; }

 private:
  mutable std::mutex mutex_;
  ViewerState state_;
  std::mutex handlerMutex_;
  std::atomic<SdkUser*> session_{nullptr};
  std::function<void()> screenChanged_;  // set before the session starts, then only read
};

}  // namespace marovi
