// Session start-up and teardown: InitSdkUser and FreeSdkUser.
//
// The session is the one owner of its parts. It creates them in this order:
// sockets; locks, events and the response slots; the event queue and the
// dispatcher thread; the link's handlers and the manager thread (which runs
// the receiver thread). Teardown ends the dispatcher thread first (no
// callback is made once FreeSdkUser has begun), then the manager and
// receiver threads, then releases the parts in the reverse order.
#include <new>
#include <system_error>
#include <thread>

#include "velkin/commands/channel.h"
#include "velkin/events/event_queue.h"
#include "velkin/session/message_router.h"
#include "velkin/transport/clock.h"
#include "velkin/transport/link.h"
#include "velkin/transport/session.h"
#include "velkin/transport/session_id.h"
#include "velkin/transport/transfer.h"
#include "velkin/transport/wide_string.h"

using namespace velkin;
using namespace velkin::platform;

namespace {

constexpr const char* kShortcutMessageName = "Shortcut To Quillet";
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;  // absorbs bursts of frames

const char16_t kDefaultClientName[] = u"Default Client";

void CloseSockets(SdkUser* u) {
  UdpClose(u->sendSocket);
  UdpClose(u->receiveSocket);
  u->sendSocket = u->receiveSocket = kInvalidSocket;
}

// Opens the sockets; returns 0 or the result code of the failure, with
// everything opened so far closed again.
SdkResult OpenSockets(SdkUser* u) {
  if (!SocketLayerStart()) return VELKIN_SOCKET_STARTUP;
  u->sendSocket = UdpOpen();
  if (u->sendSocket == kInvalidSocket) {
    SocketLayerStop();
    return VELKIN_SOCKET_STARTUP;
  }
  u->receiveSocket = UdpOpen();
  if (u->receiveSocket == kInvalidSocket) {
    CloseSockets(u);
    SocketLayerStop();
    return VELKIN_SOCKET_STARTUP;
  }
  // Both sockets get a system-chosen port now: the receiver trusts its
  // loopback triggers only when they come from the send socket's port. With a
  // service on this machine they are bound to 127.0.0.1, so that nothing
  // outside the machine can reach them at all.
  const uint32_t local = IsLoopbackAddress(u->serviceAddress) ? kLoopbackAddress : 0;
  if (!UdpBind(u->receiveSocket, local, 0) || !UdpBind(u->sendSocket, local, 0)) {
    CloseSockets(u);
    SocketLayerStop();
    return VELKIN_BIND_FAILED;
  }
  if (!UdpLocalPort(u->receiveSocket, &u->localPort) || u->localPort == 0 ||
      !UdpLocalPort(u->sendSocket, &u->sendPort) || u->sendPort == 0) {
    CloseSockets(u);
    SocketLayerStop();
    return VELKIN_SOCKET_STARTUP;
  }
  UdpSetReceiveBuffer(u->receiveSocket, kReceiveBufferBytes);
  return VELKIN_OK;
}

bool CreateSyncObjects(SdkUser* u) {
  u->linkLock = MutexCreate();
  u->requestLock = MutexCreate();
  u->callbackLock = MutexCreate();
  u->managerWake = EventCreate();
  u->receiverStop = EventCreate();
  return u->linkLock != nullptr && u->requestLock != nullptr && u->callbackLock != nullptr &&
         u->managerWake != nullptr && u->receiverStop != nullptr && ChannelCreate(u);
}

void ReleaseSyncObjects(SdkUser* u) {
  MutexDestroy(u->linkLock);
  MutexDestroy(u->requestLock);
  MutexDestroy(u->callbackLock);
  EventDestroy(u->managerWake);
  EventDestroy(u->receiverStop);
  u->linkLock = u->requestLock = u->callbackLock = nullptr;
  u->managerWake = u->receiverStop = nullptr;
}

bool StartDispatcher(SdkUser* u) {
  if (!EventQueueCreate(u)) return false;
  u->dispatcherRunning.store(1, std::memory_order_release);
  u->dispatcherThread = ThreadStart(DispatcherMain, u);
  return u->dispatcherThread != nullptr;
}

// Ends the dispatcher thread if it runs. The queue stays: the link may still
// post to it until its threads have ended.
void StopDispatcher(SdkUser* u) {
  u->dispatcherRunning.store(0, std::memory_order_release);
  if (u->dispatcherThread != nullptr) {
    EventSignal(u->dispatcherWake);
    ThreadJoin(u->dispatcherThread, kWaitForever);
    ThreadRelease(u->dispatcherThread);
    u->dispatcherThread = nullptr;
  }
}

// Releases everything start-up created (sockets already closed or not
// opened, threads ended).
void ReleaseSession(SdkUser* u) {
  StopDispatcher(u);
  EventQueueRelease(u);
  ReleaseSyncObjects(u);
  ChannelRelease(u);
  ReleaseTransfers(u);
  delete[] u->requestBuffer;
  u->requestBuffer = nullptr;
  delete u;
}

// Ends a started session: the dispatcher thread first (no callback after
// this), then the manager and receiver threads; then releases everything.
void EndSession(SdkUser* u) {
  StopDispatcher(u);
  u->running.store(0, std::memory_order_release);
  EventSignal(u->managerWake);
  ThreadJoin(u->managerThread, kWaitForever);
  ThreadRelease(u->managerThread);
  u->managerThread = nullptr;
  ReleaseSessionId(u->sessionId);
  CloseSockets(u);
  SocketLayerStop();
  ReleaseSession(u);
}

// FreeSdkUser from one of the session's own callbacks: the dispatcher thread
// cannot wait for itself. It makes no further callback; a thread of its own
// ends the session, which waits in StopDispatcher for the callback to return.
// (The platform's threads are freed by a join, so this one is a detached
// standard thread: nothing is left of it when it ends.)
void EndSessionAfterCallback(SdkUser* u) {
  u->dispatcherRunning.store(0, std::memory_order_release);
  try {
    std::thread(EndSession, u).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the session's threads still stop, its memory stays.
    u->running.store(0, std::memory_order_release);
    EventSignal(u->managerWake);
  }
}

}  // namespace

extern "C" {

SdkResult InitSdkUser(uint32_t serviceAddress, int32_t servicePort, const ClientSettings* settings,
                      SdkUser** handle) {
  if (handle == nullptr) return VELKIN_NULL_HANDLE;
  if (*handle != nullptr) return VELKIN_ALREADY_INITIALISED;

  auto* u = new (std::nothrow) SdkUser;
  if (u == nullptr) return VELKIN_SOCKET_STARTUP;
  u->shortcutMessage = RegisterShortcutMessage(kShortcutMessageName);

  u->serviceAddress = serviceAddress;
  const auto port = static_cast<uint16_t>(servicePort);
  u->servicePort = static_cast<uint16_t>((port >> 8) | (port << 8));  // network byte order

  if (settings != nullptr) {
    CopyBoundedName(u->clientName, settings->clientName, 64);
    u->clientFlag1 = settings->clientFlag1;
    u->clientFlag2 = settings->clientFlag2;
  } else {
    CopyBoundedName(u->clientName, reinterpret_cast<const uint16_t*>(kDefaultClientName), 64);
    u->clientFlag1 = 1;
    u->clientFlag2 = 0;
  }

  SdkResult r = OpenSockets(u);
  if (r != VELKIN_OK) {
    delete u;
    return r;
  }
  if (!CreateSyncObjects(u)) {
    CloseSockets(u);
    SocketLayerStop();
    ReleaseSession(u);
    return VELKIN_SOCKET_STARTUP;
  }

  u->linkUp.store(0);
  u->lastActivity = 0;

  if (!StartDispatcher(u)) {
    CloseSockets(u);
    SocketLayerStop();
    ReleaseSession(u);
    return VELKIN_SOCKET_STARTUP;
  }
  u->handlers = SessionLinkHandlers(u);
  u->sessionId = ClaimSessionId(NowMs(), static_cast<uint16_t>((u->localPort >> 8) | (u->localPort << 8)));
  u->running.store(1, std::memory_order_release);
  u->managerThread = ThreadStart(ManagerMain, u);
  if (u->managerThread == nullptr) {
    u->running.store(0);
    ReleaseSessionId(u->sessionId);
    CloseSockets(u);
    SocketLayerStop();
    ReleaseSession(u);
    return VELKIN_SOCKET_STARTUP;
  }
  *handle = u;
  return VELKIN_OK;
}

void FreeSdkUser(SdkUser** handle) {
  if (handle == nullptr || *handle == nullptr) return;
  SdkUser* u = *handle;
  *handle = nullptr;
  if (InCallbackOf(u)) {
    EndSessionAfterCallback(u);
  } else {
    EndSession(u);
  }
}

}  // extern "C"
