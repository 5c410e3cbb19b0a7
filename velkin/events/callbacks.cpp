// The four callback registration exports.
#include "velkin/transport/session.h"

using namespace velkin;

namespace {

template <typename Fn>
SdkResult Register(SdkUser* u, Registration<Fn>& r, Fn fn, void* user) {
  if (u == nullptr) return VELKIN_NULL_HANDLE;
  platform::MutexLock(u->callbackLock);
  r.user = user;
  r.callback = fn;
  platform::MutexUnlock(u->callbackLock);
  return VELKIN_OK;
}

}  // namespace

extern "C" {

SdkResult SetOnConnectStateChangePro(ConnectStateChangeProc fn, void* user, SdkUser* handle) {
  return handle == nullptr ? VELKIN_NULL_HANDLE : Register(handle, handle->connectState, fn, user);
}

SdkResult SetOnDevicePluginChangePro(DevicePluginChangeProc fn, void* user, SdkUser* handle) {
  return handle == nullptr ? VELKIN_NULL_HANDLE : Register(handle, handle->devicePlugin, fn, user);
}

SdkResult SetOnDeviceStateChangePro(DeviceStateChangeProc fn, void* user, SdkUser* handle) {
  return handle == nullptr ? VELKIN_NULL_HANDLE : Register(handle, handle->deviceState, fn, user);
}

SdkResult SetOnRecvTouchPointFramePro(RecvTouchPointFrameProc fn, void* user, SdkUser* handle) {
  return handle == nullptr ? VELKIN_NULL_HANDLE : Register(handle, handle->touchFrame, fn, user);
}

}  // extern "C"
