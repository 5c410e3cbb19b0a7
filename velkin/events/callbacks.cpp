// The callback registrations: their lock, and the four registration exports.
#include "velkin/events/registrations.h"
#include "velkin/session/session.h"

using namespace velkin;

namespace velkin {

// Register locks callbackLock without testing it, so this must have succeeded before a
// registration is made.
bool RegistrationsCreate(Registrations* r) {
  r->callbackLock = platform::MutexCreate();
  return r->callbackLock != nullptr;
}

void RegistrationsRelease(Registrations* r) {
  platform::MutexDestroy(r->callbackLock);
  r->callbackLock = nullptr;
}

}  // namespace velkin

namespace {

// Stores user and callback under one hold of callbackLock, so a thread holding that lock cannot
// see a new callback paired with the old user pointer. A null fn is stored too, and Deliver then
// skips the call. Deliver reads the pair before calling, so a callback it has already read may
// still run with the old user pointer after this returns.
template <typename Fn>
SdkResult Register(SdkUser* u, Registration<Fn>& r, Fn fn, void* user) {
  if (u == nullptr) return VELKIN_NULL_HANDLE;
  platform::MutexLock(u->registrations.callbackLock);
  r.user = user;
  r.callback = fn;
  platform::MutexUnlock(u->registrations.callbackLock);
  return VELKIN_OK;
}

}  // namespace

extern "C" {

SdkResult SetOnConnectStateChangePro(ConnectStateChangeProc fn, void* user, SdkUser* handle) {
  // The null test comes before Register because the registrations argument is itself formed from
  // handle.
  return handle == nullptr ? VELKIN_NULL_HANDLE : Register(handle, handle->registrations.connectState, fn, user);
}

SdkResult SetOnDevicePluginChangePro(DevicePluginChangeProc fn, void* user, SdkUser* handle) {
  return handle == nullptr ? VELKIN_NULL_HANDLE : Register(handle, handle->registrations.devicePlugin, fn, user);
}

SdkResult SetOnDeviceStateChangePro(DeviceStateChangeProc fn, void* user, SdkUser* handle) {
  return handle == nullptr ? VELKIN_NULL_HANDLE : Register(handle, handle->registrations.deviceState, fn, user);
}

SdkResult SetOnRecvTouchPointFramePro(RecvTouchPointFrameProc fn, void* user, SdkUser* handle) {
  return handle == nullptr ? VELKIN_NULL_HANDLE : Register(handle, handle->registrations.touchFrame, fn, user);
}

}  // extern "C"
