// The link to the service: the manager thread (hello, silence, passes,
// stop), the receiver thread (every datagram) and the single-datagram send.
#include "velkin/transport/link.h"

#include <cstdlib>
#include <cstring>

#include "velkin/events/dispatch.h"
#include "velkin/events/event_queue.h"
#include "velkin/transport/clock.h"
#include "velkin/transport/session_id.h"
#include "velkin/transport/transfer.h"
#include "velkin/transport/wire_bytes.h"

namespace velkin {

using namespace platform;

namespace {

constexpr uint32_t kManagerCycleMs = 100;
constexpr uint32_t kSilenceStepMs = 1000;
constexpr uint32_t kMaxMissedBeats = 3;
constexpr int kStopAttempts = 3;
constexpr uint32_t kStopWaitMs = 500;
constexpr size_t kHelloLength = 136;
constexpr size_t kWelcomeLength = 19;


void SendTrigger(SdkUser* u, uint8_t kind) {
  const uint8_t trigger[2] = {kind, 0};
  UdpSendTo(u->sendSocket, trigger, sizeof trigger, kLoopbackAddress, u->localPort);
}

// Link lock held. Brings the link down and resets the datagram counters.
void LinkLost(SdkUser* u, uint32_t now) {
  u->linkUp.store(0, std::memory_order_release);
  u->datagramSeq = 0;
  u->lastInboundSeq = 0;
  u->largeMessageSeq = 0;
  ForgetInboundHistory(u);
  u->lastActivity = now;
  u->missedBeats = 0;
  PostLinkEvent(u, EventLinkDown);
}

// ---- receiver ------------------------------------------------------------------

// The sequence filter: true when s is a new or repeated datagram sequence
// after last, allowing for the wrap from 255 to 0.
bool SequenceAccepted(uint8_t s, uint8_t last) { return !(s < last && (s >= 10 || last <= 240)); }

void OnMessage(SdkUser* u, const uint8_t* d, size_t length) {
  MutexLock(u->linkLock);
  if (u->linkUp.load(std::memory_order_relaxed) == 0) {  // lost since the acceptance check
    MutexUnlock(u->linkLock);
    return;
  }
  u->lastActivity = NowMs();
  u->missedBeats = 0;
  const uint8_t s = d[3];
  if (SequenceAccepted(s, u->lastInboundSeq)) {
    u->lastInboundSeq = s;
    DispatchAppMessage(u, d[2], d + 4, static_cast<int32_t>(length - 4));
  }
  MutexUnlock(u->linkLock);
}

void OnTransferDatagram(SdkUser* u, const uint8_t* d, size_t length) {
  MutexLock(u->linkLock);
  if (u->linkUp.load(std::memory_order_relaxed) == 0) {
    MutexUnlock(u->linkLock);
    return;
  }
  const uint32_t now = NowMs();
  switch (d[0]) {
    case DatagramAnnounce: HandleAnnounce(u, d, length, now); break;
    case DatagramBitmap: HandleBitmap(u, d, length, now); break;
    case DatagramFragment: HandleFragment(u, d, length, now); break;
    case DatagramQuery: HandleQuery(u, d, length, now); break;
    default: break;
  }
  MutexUnlock(u->linkLock);
}

void SendHello(SdkUser* u) {
  uint8_t hello[kHelloLength];
  BuildHello(u, hello);
  SendToService(u, u->receiveSocket, hello, sizeof hello);
}

void OnControl(SdkUser* u, const uint8_t* d, size_t length, bool fromService, bool fromOwnSendSocket) {
  if (u->linkUp.load(std::memory_order_acquire) != 0) {
    if (length == 3 && d[1] == 1 && fromService) {  // heartbeat
      MutexLock(u->linkLock);
      if (d[2] == u->sessionId && u->linkUp.load(std::memory_order_relaxed) != 0) {
        u->lastActivity = NowMs();
        u->missedBeats = 0;
        const uint8_t echo[3] = {DatagramControl, 2, d[2]};
        SendToService(u, u->sendSocket, echo, sizeof echo);
      }
      MutexUnlock(u->linkLock);
    }
    return;
  }
  if (length == 2 && d[1] == 0 && fromOwnSendSocket) {  // hello trigger
    MutexLock(u->linkLock);
    SendHello(u);
    MutexUnlock(u->linkLock);
  } else if (length == 3 && d[1] == 0 && d[2] == 2 && fromService) {  // re-hello request
    MutexLock(u->linkLock);
    u->sessionId = NextSessionId(u->sessionId);  // the next one no other session of the process holds
    SendHello(u);
    MutexUnlock(u->linkLock);
  } else if (length == kWelcomeLength && d[1] == 0 && d[2] == 0 && fromService) {  // welcome
    MutexLock(u->linkLock);
    for (int i = 0; i < 4; ++i) u->serviceInfo[i].store(ReadU32(d + 3 + 4 * i), std::memory_order_relaxed);
    u->lastActivity = NowMs();
    u->missedBeats = 0;
    u->linkUp.store(1, std::memory_order_release);
    PostLinkEvent(u, EventLinkUp);
    MutexUnlock(u->linkLock);
  }
}

// Ends the receiver: says goodbye to the service if the link is up.
void StopReceiver(SdkUser* u) {
  MutexLock(u->linkLock);
  if (u->linkUp.load() != 0) {
    u->linkUp.store(0, std::memory_order_release);
    PostLinkEvent(u, EventLinkDown);
    const uint8_t bye[3] = {DatagramBye, 0, u->sessionId};
    SendToService(u, u->receiveSocket, bye, sizeof bye);
  }
  MutexUnlock(u->linkLock);
}

// Returns false when the receiver must end.
bool OnBye(SdkUser* u, const uint8_t* d, size_t length, bool fromService, bool fromOwnSendSocket) {
  if (length != 2) return true;
  if (d[1] == 1) {  // service bye
    if (fromService && u->linkUp.load(std::memory_order_acquire) != 0) {
      MutexLock(u->linkLock);
      // The manager may have declared the link lost meanwhile: one link-down event per loss.
      if (u->linkUp.load(std::memory_order_relaxed) != 0) LinkLost(u, NowMs());
      MutexUnlock(u->linkLock);
    }
    return true;
  }
  if (d[1] == 0 && fromOwnSendSocket) {  // stop trigger
    StopReceiver(u);
    return false;
  }
  return true;
}

void ReceiverMain(void* arg) {
  auto* u = static_cast<SdkUser*>(arg);
  auto* buffer = static_cast<uint8_t*>(std::malloc(kDatagramBufferSize));
  if (buffer == nullptr) return;
  for (;;) {
    size_t length = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    const ReceiveResult r =
        UdpReceive(u->receiveSocket, buffer, kDatagramBufferSize, &length, &address, &port, u->receiverStop);
    if (r == ReceiveResult::Cancelled) {
      StopReceiver(u);
      break;
    }
    if (r == ReceiveResult::Closed) break;
    if (r != ReceiveResult::Datagram || length == 0) continue;

    const bool fromService = address == u->serviceAddress;
    const bool fromOwnSendSocket = address == kLoopbackAddress && port == u->sendPort;
    const uint8_t kind = buffer[0];
    if (kind <= DatagramQuery) {
      // Common acceptance rule of the session's datagrams; the source port is not examined.
      if (length < 2 || !fromService || u->linkUp.load(std::memory_order_acquire) == 0 ||
          buffer[1] != u->sessionId)
        continue;
      if (kind == DatagramMessage) {
        if (length >= 5) OnMessage(u, buffer, length);
      } else {
        OnTransferDatagram(u, buffer, length);
      }
    } else if (kind == DatagramControl) {
      OnControl(u, buffer, length, fromService, fromOwnSendSocket);
    } else if (kind == DatagramBye) {
      if (!OnBye(u, buffer, length, fromService, fromOwnSendSocket)) break;
    }
  }
  std::free(buffer);
}

// ---- manager -------------------------------------------------------------------

void ManagerCycle(SdkUser* u) {
  MutexLock(u->linkLock);
  const uint32_t now = NowMs();
  if (u->linkUp.load(std::memory_order_acquire) != 0) {
    if (u->missedBeats > kMaxMissedBeats) {
      LinkLost(u, now);
    } else {
      if (ElapsedMoreThan(now, u->lastActivity, kSilenceStepMs)) {
        u->lastActivity = now;
        ++u->missedBeats;
      }
      InboundPass(u, now);
      OutboundPass(u, now);
    }
  } else if (u->lastActivity == 0 || ElapsedMoreThan(now, u->lastActivity, kSilenceStepMs)) {
    SendTrigger(u, DatagramControl);  // hello trigger
    u->lastActivity = now;
  }
  MutexUnlock(u->linkLock);
}

void StopThreads(SdkUser* u) {
  u->dispatcherRunning.store(0, std::memory_order_release);
  if (u->dispatcherWake != nullptr) EventSignal(u->dispatcherWake);

  bool receiverEnded = u->receiverThread == nullptr;
  for (int attempt = 0; attempt < kStopAttempts && !receiverEnded; ++attempt) {
    MutexLock(u->linkLock);
    SendTrigger(u, DatagramBye);  // stop trigger
    MutexUnlock(u->linkLock);
    receiverEnded = ThreadJoin(u->receiverThread, kStopWaitMs);
  }
  if (!receiverEnded) {
    // The triggers were lost: wake the receive itself, and wait for the
    // thread, since it uses what teardown is about to release.
    EventSignal(u->receiverStop);
    ThreadJoin(u->receiverThread, kWaitForever);
  }
  ThreadRelease(u->receiverThread);
  u->receiverThread = nullptr;

  if (u->dispatcherThread != nullptr) {
    ThreadJoin(u->dispatcherThread, kWaitForever);
    ThreadRelease(u->dispatcherThread);
    u->dispatcherThread = nullptr;
  }
  EventQueueRelease(u);
}

}  // namespace

void ManagerMain(void* arg) {
  auto* u = static_cast<SdkUser*>(arg);
  if (EventQueueCreate(u)) {
    u->dispatcherRunning.store(1, std::memory_order_release);
    u->dispatcherThread = ThreadStart(DispatcherMain, u);
    u->receiverThread = ThreadStart(ReceiverMain, u);
  }
  if (u->dispatcherThread != nullptr && u->receiverThread != nullptr) {
    while (u->running.load(std::memory_order_acquire) != 0) {
      ManagerCycle(u);
      EventWait(u->managerWake, kManagerCycleMs);
    }
  } else {
    // Out of resources: the session cannot work. Wait for teardown.
    while (u->running.load(std::memory_order_acquire) != 0) EventWait(u->managerWake, kWaitForever);
  }
  StopThreads(u);
}

void BuildHello(const SdkUser* u, uint8_t out[136]) {
  std::memset(out, 0, kHelloLength);
  out[0] = DatagramControl;
  out[1] = 0;
  out[2] = 7;
  out[3] = 1;
  out[4] = u->sessionId;
  out[5] = 0;
  for (int i = 0; i < 64; ++i) {
    out[6 + 2 * i] = static_cast<uint8_t>(u->clientName[i]);
    out[7 + 2 * i] = static_cast<uint8_t>(u->clientName[i] >> 8);
    if (u->clientName[i] == 0) break;
  }
  out[134] = u->clientFlag1;
  out[135] = u->clientFlag2;
}

bool SendRequestMessage(SdkUser* u, uint8_t tag) {
  if (u->linkUp.load(std::memory_order_acquire) == 0) {
    MutexUnlock(u->requestLock);
    return false;
  }
  MutexLock(u->linkLock);
  uint8_t* header = u->requestBuffer;
  header[0] = DatagramMessage;
  header[1] = u->sessionId;
  header[2] = tag;
  header[3] = u->datagramSeq;
  u->datagramSeq = static_cast<uint8_t>(u->datagramSeq + 1);
  SendToService(u, u->sendSocket, u->requestBuffer, static_cast<size_t>(u->requestLength) + 4);
  MutexUnlock(u->linkLock);
  MutexUnlock(u->requestLock);
  return true;
}

}  // namespace velkin

extern "C" SdkResult GetServiceInfo(ServiceInfo* info, SdkUser* handle) {
  using namespace velkin;
  if (handle == nullptr) return VELKIN_NULL_HANDLE;
  if (handle->linkUp.load(std::memory_order_acquire) == 0) return VELKIN_NOT_CONNECTED;
  if (info == nullptr) return VELKIN_INVALID_ARGUMENT;
  for (int i = 0; i < 4; ++i) info->values[i] = handle->serviceInfo[i].load(std::memory_order_relaxed);
  return VELKIN_OK;
}
