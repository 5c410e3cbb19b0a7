// The application's callback registrations of a session: one function and
// user value per event sort, replaced together under the callback lock so
// that the dispatcher never pairs one with the other's partner. Held by the
// session; read by the event queue's dispatcher.
#pragma once

#include "velkin/platform/platform.h"
#include "velkin/velkin.h"

namespace velkin {

template <typename Fn>
struct Registration {
  Fn callback = nullptr;
  void* user = nullptr;
};

struct Registrations {
  Registrations() = default;
  Registrations(const Registrations&) = delete;
  Registrations& operator=(const Registrations&) = delete;

  platform::Mutex* callbackLock = nullptr;  // a leaf: guards the four below
  Registration<ConnectStateChangeProc> connectState;
  Registration<DevicePluginChangeProc> devicePlugin;
  Registration<DeviceStateChangeProc> deviceState;
  Registration<RecvTouchPointFrameProc> touchFrame;
};

// Creates the callback lock; every registration starts empty. False when the
// system is out of resources.
bool RegistrationsCreate(Registrations* r);
// Frees the lock. Safe on registrations that were only partly created.
void RegistrationsRelease(Registrations* r);

// A copy of one registration, taken under the callback lock.
template <typename Fn>
Registration<Fn> ReadRegistration(Registrations* r, const Registration<Fn>& which) {
  platform::MutexLock(r->callbackLock);
  Registration<Fn> copy = which;
  platform::MutexUnlock(r->callbackLock);
  return copy;
}

}  // namespace velkin
