// Session start-up and teardown: InitSdkUser and FreeSdkUser, and the
// session's create, start and end that they (and the tests) use.
//
// The session is the one owner of its parts (session.h). Start-up creates
// them in this order:
//   1. transfers      (start empty; records come with the messages)
//   2. link           (sockets, link lock and events, session id, identity)
//   3. channel        (request lock, response slots)
//   4. registrations  (callback lock)
//   5. events         (queue locks and wake)
//   6. shortcuts      (broadcast message id, sink lock)
// then starts the threads: the dispatcher, then the link's manager thread
// (which runs the receiver thread), with the session's handlers.
// Teardown stops the dispatcher thread first (no callback is made once
// FreeSdkUser has begun), then the manager and receiver threads, then
// releases the parts in the reverse order, 6 to 1.
#include <new>

#include "velkin/api/message_router.h"
#include "velkin/api/session.h"

using namespace velkin;

namespace velkin {

SdkResult CreateSessionParts(SdkUser* u, uint32_t serviceAddress, uint16_t servicePort,
                             const ClientSettings* settings) {
  if (const SdkResult r = LinkCreate(&u->link, serviceAddress, servicePort, settings); r != VELKIN_OK) return r;
  if (!ChannelCreate(&u->channel) || !RegistrationsCreate(&u->registrations) || !EventQueueCreate(&u->events) ||
      !ShortcutSinkCreate(&u->shortcuts))
    return VELKIN_SOCKET_STARTUP;
  return VELKIN_OK;
}

void ReleaseSessionParts(SdkUser* u) {
  ShortcutSinkRelease(&u->shortcuts);
  EventQueueRelease(&u->events);
  RegistrationsRelease(&u->registrations);
  ChannelRelease(&u->channel);
  LinkRelease(&u->link);
  TransfersRelease(&u->transfers);
}

SdkUser* CreateSession(uint32_t serviceAddress, uint16_t servicePort, const ClientSettings* settings,
                       SdkResult* result) {
  auto* u = new (std::nothrow) SdkUser;
  if (u == nullptr) {
    *result = VELKIN_SOCKET_STARTUP;
    return nullptr;
  }
  *result = CreateSessionParts(u, serviceAddress, servicePort, settings);
  if (*result != VELKIN_OK) {
    ReleaseSessionParts(u);
    delete u;
    return nullptr;
  }
  return u;
}

bool StartSession(SdkUser* u, const LinkHandlers& handlers) {
  if (DispatcherStart(&u->events) && LinkStart(&u->link, handlers)) return true;
  EndSession(u);
  return false;
}

// The dispatcher thread first (no callback after this), then the manager and
// receiver threads (the queue stays until then: the link may still post to
// it); then releases everything.
void EndSession(SdkUser* u) {
  DispatcherStop(&u->events);
  LinkStop(&u->link);
  ReleaseSessionParts(u);
  delete u;
}

}  // namespace velkin

namespace {

// FreeSdkUser from one of the session's own callbacks: the dispatcher thread
// cannot wait for itself. It makes no further callback; a thread of its own
// ends the session, which waits in DispatcherStop for the callback to return.
// (A detached platform thread: nobody joins it, and nothing is left of it
// when it ends.)
void EndSessionOnItsOwnThread(void* session) { EndSession(static_cast<SdkUser*>(session)); }

void EndSessionAfterCallback(SdkUser* u) {
  DispatcherForbidCallbacks(&u->events);
  if (!platform::ThreadStartDetached(EndSessionOnItsOwnThread, u)) {
    // No thread to be had: the session's threads still stop, its memory stays.
    u->link.running.store(0, std::memory_order_release);
    platform::EventSignal(u->link.managerWake);
  }
}

}  // namespace

extern "C" {

SdkResult InitSdkUser(uint32_t serviceAddress, int32_t servicePort, const ClientSettings* settings,
                      SdkUser** handle) {
  if (handle == nullptr) return VELKIN_NULL_HANDLE;
  if (*handle != nullptr) return VELKIN_ALREADY_INITIALISED;

  SdkResult r = VELKIN_OK;
  SdkUser* u = CreateSession(serviceAddress, static_cast<uint16_t>(servicePort), settings, &r);
  if (u == nullptr) return r;
  if (!StartSession(u, SessionLinkHandlers(u))) return VELKIN_SOCKET_STARTUP;
  *handle = u;
  return VELKIN_OK;
}

void FreeSdkUser(SdkUser** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  SdkUser* u = *handle;
  *handle = nullptr;
  if (InCallbackOf(&u->events)) {
    EndSessionAfterCallback(u);
  } else {
    EndSession(u);
  }
}

}  // extern "C"
