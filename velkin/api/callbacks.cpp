// The registration exports: the four event callbacks and the shortcut sink.
#include "velkin/api/session.h"
#include "velkin/base/scoped_lock.h"

using namespace velkin;

namespace {

template <typename Fn>
SdkResult Register(SdkUser* u, Registration<Fn> Registrations::*which, Fn fn, void* user) {
  if (u == nullptr) return VELKIN_NULL_HANDLE;
  ScopedLock lock(u->registrations.callbackLock);
  Registration<Fn>& r = u->registrations.*which;
  r.user = user;
  r.callback = fn;
  return VELKIN_OK;
}

}  // namespace

extern "C" {

SdkResult SetOnConnectStateChangePro(ConnectStateChangeProc fn, void* user, SdkUser* handle) {
  return Register(handle, &Registrations::connectState, fn, user);
}

SdkResult SetOnDevicePluginChangePro(DevicePluginChangeProc fn, void* user, SdkUser* handle) {
  return Register(handle, &Registrations::devicePlugin, fn, user);
}

SdkResult SetOnDeviceStateChangePro(DeviceStateChangeProc fn, void* user, SdkUser* handle) {
  return Register(handle, &Registrations::deviceState, fn, user);
}

SdkResult SetOnRecvTouchPointFramePro(RecvTouchPointFrameProc fn, void* user, SdkUser* handle) {
  return Register(handle, &Registrations::touchFrame, fn, user);
}

SdkResult SetShortcutSinkPro(ShortcutKeyProc key, ShortcutBroadcastProc broadcast, void* user, SdkUser* handle) {
  if (handle == nullptr) return VELKIN_NULL_HANDLE;
  ShortcutSink& sink = handle->shortcuts;
  ScopedLock lock(sink.sinkLock);
  sink.key = key;
  sink.broadcast = broadcast;
  sink.user = user;
  return VELKIN_OK;
}

}  // extern "C"
