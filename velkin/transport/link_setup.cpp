// The link's creation and release, and the start and stop of its threads.
#include "velkin/transport/clock.h"
#include "velkin/transport/link.h"
#include "velkin/transport/scoped_lock.h"
#include "velkin/transport/session_id.h"
#include "velkin/transport/wide_string.h"

namespace velkin {

using namespace platform;

namespace {

constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;  // absorbs bursts of frames

const char16_t kDefaultClientName[] = u"Default Client";

uint16_t SwapBytes(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// Opens and binds the sockets; VELKIN_OK or the result code of the failure.
SdkResult OpenSockets(Link* u) {
  if (!SocketLayerStart()) return VELKIN_SOCKET_STARTUP;
  u->socketLayerStarted = true;
  u->sendSocket = UdpOpen();
  if (u->sendSocket == kInvalidSocket) return VELKIN_SOCKET_STARTUP;
  u->receiveSocket = UdpOpen();
  if (u->receiveSocket == kInvalidSocket) return VELKIN_SOCKET_STARTUP;
  // Both sockets get a system-chosen port now: the receiver trusts its
  // loopback triggers only when they come from the send socket's port. With a
  // service on this machine they are bound to 127.0.0.1, so that nothing
  // outside the machine can reach them at all.
  const uint32_t local = IsLoopbackAddress(u->serviceAddress) ? kLoopbackAddress : 0;
  if (!UdpBind(u->receiveSocket, local, 0) || !UdpBind(u->sendSocket, local, 0)) return VELKIN_BIND_FAILED;
  if (!UdpLocalPort(u->receiveSocket, &u->localPort) || u->localPort == 0 ||
      !UdpLocalPort(u->sendSocket, &u->sendPort) || u->sendPort == 0)
    return VELKIN_SOCKET_STARTUP;
  UdpSetReceiveBuffer(u->receiveSocket, kReceiveBufferBytes);
  return VELKIN_OK;
}

}  // namespace

SdkResult LinkCreate(Link* u, uint32_t serviceAddress, uint16_t servicePort, const ClientSettings* settings) {
  u->serviceAddress = serviceAddress;
  u->servicePort = SwapBytes(servicePort);  // network byte order
  u->linkLock = MutexCreate();
  u->managerWake = EventCreate();
  u->receiverStop = EventCreate();
  if (u->linkLock == nullptr || u->managerWake == nullptr || u->receiverStop == nullptr) return VELKIN_SOCKET_STARTUP;
  LinkSetIdentity(u, settings);
  if (const SdkResult r = OpenSockets(u); r != VELKIN_OK) return r;
  u->linkUp.store(0);
  u->lastActivity = 0;
  u->sessionId = ClaimSessionId(NowMs(), SwapBytes(u->localPort));
  u->sessionIdClaimed = true;
  return VELKIN_OK;
}

ClientIdentity LinkSetIdentity(Link* u, const ClientSettings* settings) {
  ClientIdentity identity;
  if (settings != nullptr) {
    CopyBoundedName(identity.name, settings->clientName, kClientNameUnits);
    identity.flag1 = settings->clientFlag1;
    identity.flag2 = settings->clientFlag2;
  } else {
    CopyBoundedName(identity.name, reinterpret_cast<const uint16_t*>(kDefaultClientName), kClientNameUnits);
    identity.flag1 = 1;
    identity.flag2 = 0;
  }
  ScopedLock lock(u->linkLock);  // the receiver builds hellos under it
  u->identity = identity;
  return identity;
}

bool LinkStart(Link* u, const LinkHandlers& handlers) {
  u->handlers = handlers;
  u->running.store(1, std::memory_order_release);
  u->managerThread = ThreadStart(ManagerMain, u);
  if (u->managerThread == nullptr) u->running.store(0);
  return u->managerThread != nullptr;
}

void LinkStop(Link* u) {
  u->running.store(0, std::memory_order_release);
  if (u->managerThread == nullptr) return;
  EventSignal(u->managerWake);
  ThreadJoin(u->managerThread, kWaitForever);
  ThreadRelease(u->managerThread);
  u->managerThread = nullptr;
}

void LinkRelease(Link* u) {
  if (u->sessionIdClaimed) ReleaseSessionId(u->sessionId);
  u->sessionIdClaimed = false;
  UdpClose(u->sendSocket);
  UdpClose(u->receiveSocket);
  u->sendSocket = u->receiveSocket = kInvalidSocket;
  if (u->socketLayerStarted) SocketLayerStop();
  u->socketLayerStarted = false;
  MutexDestroy(u->linkLock);
  EventDestroy(u->managerWake);
  EventDestroy(u->receiverStop);
  u->linkLock = nullptr;
  u->managerWake = u->receiverStop = nullptr;
}

}  // namespace velkin
