// The link to the service: the manager thread (hello, silence, passes,
// stop), the receiver thread (every datagram) and the single-datagram send.
#include "velkin/transport/link.h"

#include <cstdlib>
#include <cstring>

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
constexpr size_t kWelcomeValuesOffset = 3;
// Hello: kind, handshake, the two form bytes, session id, 0, the client's name
// (64 UTF-16 units), the two option bytes.
constexpr uint8_t kHelloFormBytes[2] = {7, 1};
constexpr size_t kHelloIdentityOffset = 6;


// The hello trigger (Control, handshake) or the stop trigger (Bye, from the library).
void SendTrigger(Link* u, uint8_t kind) {
  static_assert(ControlHandshake == 0 && ByeFromLibrary == 0, "both triggers end in 0");
  const uint8_t trigger[2] = {kind, 0};
  UdpSendTo(u->sendSocket, trigger, sizeof trigger, kLoopbackAddress, u->localPort);
}

// Link lock held. Brings the link down and resets the datagram counters.
void LinkLost(Link* u, uint32_t now) {
  u->linkUp.store(0, std::memory_order_release);
  u->datagramSeq = 0;
  u->lastInboundSeq = 0;
  u->largeMessageSeq = 0;
  ForgetInboundHistory(&u->transfers);
  NoteActivity(u, now);  // the next hello follows a silence step later
  Count(u->counters.linkDowns);
  u->handlers.linkChanged(u->handlers.context, false);
}

// ---- receiver ------------------------------------------------------------------

void OnMessage(Link* u, const uint8_t* d, size_t length) {
  LinkSection section(u, LinkThreadReceiver);
  if (u->linkUp.load(std::memory_order_relaxed) == 0) return;  // lost since the acceptance check
  NoteActivity(u, NowMs());
  const uint8_t s = d[3];
  if (!SequenceOlder(s, u->lastInboundSeq)) {  // new, or a repeat of the last
    u->lastInboundSeq = s;
    u->handlers.message(u->handlers.context, LinkThreadReceiver, d[2], d + 4, static_cast<int32_t>(length - 4));
  } else {
    Count(u->counters.droppedSequence);
  }
}

void OnTransferDatagram(Link* u, const uint8_t* d, size_t length) {
  LinkSection section(u, LinkThreadReceiver);
  if (u->linkUp.load(std::memory_order_relaxed) == 0) return;
  const uint32_t now = NowMs();
  switch (d[0]) {
    case DatagramAnnounce: HandleAnnounce(u, &u->transfers, d, length, now); break;
    case DatagramBitmap: HandleBitmap(u, &u->transfers, d, length, now); break;
    case DatagramFragment: HandleFragment(u, &u->transfers, d, length, now); break;
    case DatagramQuery: HandleQuery(u, &u->transfers, d, length, now); break;
    default: break;
  }
}

void SendHello(Link* u) {
  uint8_t hello[kHelloLength];
  BuildHello(u, hello);
  SendToService(u, u->receiveSocket, hello, sizeof hello);
}

// A control datagram that matched none of the forms awaited in the link's
// state: from a stranger, or of a form not expected now.
void CountControlDrop(Link* u, bool trustedSource) {
  Count(trustedSource ? u->counters.droppedMalformed : u->counters.droppedWrongSource);
}

void OnControl(Link* u, const uint8_t* d, size_t length, bool fromService, bool fromOwnSendSocket) {
  if (u->linkUp.load(std::memory_order_acquire) != 0) {
    if (length == 3 && d[1] == ControlHeartbeat && fromService) {
      MutexLock(u->linkLock);
      if (d[2] == u->sessionId && u->linkUp.load(std::memory_order_relaxed) != 0) {
        NoteActivity(u, NowMs());
        const uint8_t echo[3] = {DatagramControl, ControlHeartbeatEcho, d[2]};
        SendToService(u, u->sendSocket, echo, sizeof echo);
      } else if (d[2] != u->sessionId) {
        Count(u->counters.droppedWrongSession);
      }
      MutexUnlock(u->linkLock);
    } else {
      CountControlDrop(u, fromService);
    }
    return;
  }
  if (length == 2 && d[1] == ControlHandshake && fromOwnSendSocket) {  // hello trigger
    MutexLock(u->linkLock);
    SendHello(u);
    MutexUnlock(u->linkLock);
  } else if (length == 3 && d[1] == ControlHandshake && d[2] == HandshakeReHello && fromService) {
    MutexLock(u->linkLock);
    u->sessionId = NextSessionId(u->sessionId);  // the next one no other session of the process holds
    SendHello(u);
    MutexUnlock(u->linkLock);
  } else if (length == kWelcomeLength && d[1] == ControlHandshake && d[2] == HandshakeWelcome && fromService) {
    MutexLock(u->linkLock);
    for (int i = 0; i < 4; ++i)
      u->serviceInfo[i].store(ReadU32(d + kWelcomeValuesOffset + 4 * i), std::memory_order_relaxed);
    NoteActivity(u, NowMs());
    u->linkUp.store(1, std::memory_order_release);
    Count(u->counters.linkUps);
    u->handlers.linkChanged(u->handlers.context, true);
    MutexUnlock(u->linkLock);
  } else {
    CountControlDrop(u, fromService || fromOwnSendSocket);
  }
}

// Ends the receiver: says goodbye to the service if the link is up.
void StopReceiver(Link* u) {
  MutexLock(u->linkLock);
  if (u->linkUp.load() != 0) {
    u->linkUp.store(0, std::memory_order_release);
    Count(u->counters.linkDowns);
    u->handlers.linkChanged(u->handlers.context, false);
    const uint8_t bye[3] = {DatagramBye, ByeFromLibrary, u->sessionId};
    SendToService(u, u->receiveSocket, bye, sizeof bye);
  }
  MutexUnlock(u->linkLock);
}

// Returns false when the receiver must end.
bool OnBye(Link* u, const uint8_t* d, size_t length, bool fromService, bool fromOwnSendSocket) {
  if (length != 2) {
    Count(u->counters.droppedMalformed);
    return true;
  }
  if (d[1] == ByeFromService) {
    if (!fromService) {
      Count(u->counters.droppedWrongSource);
    } else if (u->linkUp.load(std::memory_order_acquire) != 0) {
      MutexLock(u->linkLock);
      // The manager may have declared the link lost meanwhile: one link-down event per loss.
      if (u->linkUp.load(std::memory_order_relaxed) != 0) LinkLost(u, NowMs());
      MutexUnlock(u->linkLock);
    }
    return true;
  }
  if (d[1] == ByeFromLibrary && fromOwnSendSocket) {  // stop trigger
    StopReceiver(u);
    return false;
  }
  CountControlDrop(u, fromService);
  return true;
}

void ReceiverMain(void* arg) {
  auto* u = static_cast<Link*>(arg);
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
    if (r == ReceiveResult::Error) {
      Count(u->counters.receiveErrors);
      continue;
    }
    Count(u->counters.datagramsReceived);
    if (r == ReceiveResult::Truncated) {
      Count(u->counters.droppedOversize);
      continue;
    }
    if (!HandleDatagram(u, buffer, length, address, port)) break;
  }
  std::free(buffer);
}

// ---- manager -------------------------------------------------------------------

void StopReceiverThread(Link* u) {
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
}

}  // namespace

bool HandleDatagram(Link* u, const uint8_t* buffer, size_t length, uint32_t address, uint16_t port) {
  if (length == 0) {
    Count(u->counters.droppedMalformed);
    return true;
  }
  const bool fromService = address == u->serviceAddress;
  const bool fromOwnSendSocket = address == kLoopbackAddress && port == u->sendPort;
  const uint8_t kind = buffer[0];
  if (kind <= DatagramQuery) {
    // Common acceptance rule of the session's datagrams; the source port is not examined.
    if (!fromService) {
      Count(u->counters.droppedWrongSource);
      return true;
    }
    if (length < 2) {
      Count(u->counters.droppedMalformed);
      return true;
    }
    // Before the welcome no session id is agreed: counted as another session's.
    if (u->linkUp.load(std::memory_order_acquire) == 0 || buffer[1] != u->sessionId) {
      Count(u->counters.droppedWrongSession);
      return true;
    }
    if (kind == DatagramMessage) {
      if (length >= 5) {
        OnMessage(u, buffer, length);
      } else {
        Count(u->counters.droppedMalformed);
      }
    } else {
      OnTransferDatagram(u, buffer, length);
    }
  } else if (kind == DatagramControl) {
    OnControl(u, buffer, length, fromService, fromOwnSendSocket);
  } else if (kind == DatagramBye) {
    return OnBye(u, buffer, length, fromService, fromOwnSendSocket);
  } else {
    Count(u->counters.droppedMalformed);  // unknown kind
  }
  return true;
}

void ManagerCycle(Link* u) {
  LinkSection section(u, LinkThreadManager);
  const uint32_t now = NowMs();
  if (u->linkUp.load(std::memory_order_acquire) != 0) {
    if (u->missedBeats > kMaxMissedBeats) {
      LinkLost(u, now);
    } else {
      if (ElapsedMoreThan(now, u->lastActivity, kSilenceStepMs)) {  // one more silent second
        u->lastActivity = now;
        ++u->missedBeats;
      }
      InboundPass(u, &u->transfers, now);
      OutboundPass(u, &u->transfers, now);
    }
  } else if (u->lastActivity == 0 || ElapsedMoreThan(now, u->lastActivity, kSilenceStepMs)) {
    SendTrigger(u, DatagramControl);  // hello trigger
    u->lastActivity = now;
  }
}

void ManagerMain(void* arg) {
  auto* u = static_cast<Link*>(arg);
  u->receiverThread = ThreadStart(ReceiverMain, u);
  if (u->receiverThread != nullptr) {
    while (u->running.load(std::memory_order_acquire) != 0) {
      ManagerCycle(u);
      EventWait(u->managerWake, kManagerCycleMs);
    }
  } else {
    // Out of resources: the session cannot work. Wait for teardown.
    while (u->running.load(std::memory_order_acquire) != 0) EventWait(u->managerWake, kWaitForever);
  }
  StopReceiverThread(u);
}

void BuildHello(const Link* u, uint8_t out[136]) {
  std::memset(out, 0, kHelloLength);
  out[0] = DatagramControl;
  out[1] = ControlHandshake;
  out[2] = kHelloFormBytes[0];
  out[3] = kHelloFormBytes[1];
  out[4] = u->sessionId;
  out[5] = 0;
  WriteClientIdentity(out + kHelloIdentityOffset, u->identity);
}

void WriteClientIdentity(uint8_t* out, const ClientIdentity& identity) {
  for (int i = 0; i < kClientNameUnits; ++i) {
    WriteU16(out + 2 * i, identity.name[i]);
    if (identity.name[i] == 0) break;
  }
  out[2 * kClientNameUnits] = identity.flag1;
  out[2 * kClientNameUnits + 1] = identity.flag2;
}

void LockLink(Link* u, LinkThread thread) {
  MutexLock(u->linkLock);
  u->lockHolder = thread;
}

void UnlockLink(Link* u, LinkThread thread) {
  MutexUnlock(u->linkLock);
  u->handlers.released(u->handlers.context, thread);
}

bool SendRequestMessage(Link* u, uint8_t tag, uint8_t* buffer, int32_t messageLength) {
  if (u->linkUp.load(std::memory_order_acquire) == 0) return false;
  MutexLock(u->linkLock);
  static_assert(kLinkHeaderBytes == 4, "kind, session, tag, sequence");
  buffer[0] = DatagramMessage;
  buffer[1] = u->sessionId;
  buffer[2] = tag;
  buffer[3] = u->datagramSeq;
  u->datagramSeq = static_cast<uint8_t>(u->datagramSeq + 1);
  MutexUnlock(u->linkLock);
  // Sent after the link lock is released, so that the receiver never waits
  // for this system call with the reply in hand. The order of requests on
  // the wire stays that of their sequence numbers: only requests use the
  // datagram sequence, and the caller's request lock serialises them.
  SendToService(u, u->sendSocket, buffer, static_cast<size_t>(messageLength) + kLinkHeaderBytes);
  Count(u->counters.requestsSent);
  return true;
}

}  // namespace velkin
