// The session object behind an SdkUser handle: everything the library keeps
// for one application connection to the touch service.
//
// Threads of a session: the application's threads (exports), the manager
// thread (link upkeep, retransmission), the receiver thread (every datagram)
// and the dispatcher thread (the application's callbacks).
//
// Locks, always taken in this order, never one already held:
//   1. commandLock of a response slot  (one command per reply kind at a time)
//   2. requestLock                      (building and handing over a request)
//   3. linkLock                         (link state, counters, transfer records, sends)
//   4. one leaf lock: a slot's responseLock, queueLock, freeNodeLock or callbackLock
// No lock is held while a callback runs or while a command waits for its reply.
//
// Ownership: the application's handle variable owns the session, from
// InitSdkUser to FreeSdkUser, which ends it (EndSession: stop the manager
// thread, which stops the other two, then release everything). When
// FreeSdkUser runs inside one of the session's own callbacks, the variable
// gives the session up at once and a detached thread of its own becomes its
// one owner: it ends the session the same way (waiting, through the manager
// thread, for the callback to return) and then ends itself. The dispatcher
// makes no callback after that FreeSdkUser.
#pragma once

#include <atomic>
#include <cstdint>

#include "velkin/platform/platform.h"
#include "velkin/transport/counters.h"
#include "velkin/velkin.h"

namespace velkin {

struct EventNode;
struct InboundTransfer;
struct OutboundTransfer;

// Reply kinds, in the order of their slots.
enum ReplyKind : int {
  ReplyGeneral = 0,        // '7'
  ReplyProcess = 1,        // ';'
  ReplyTouchSystem = 2,    // '9'
  ReplyScanPattern = 3,    // ':'
  ReplySsp = 4,            // '<'
  ReplyKindCount = 5,
};

// One response slot per reply kind, so that replies of different kinds never
// overwrite each other. The storage only grows.
struct ResponseSlot {
  platform::Mutex* commandLock = nullptr;   // held by a command from building its request to reading its reply
  platform::Mutex* responseLock = nullptr;  // guards the fields below
  platform::Event* responseEvent = nullptr; // auto-reset; signalled when a reply was stored
  uint8_t expectedTag = 0;  // general slot: tag of the request being awaited; other replies are dropped
  int32_t responseStatus = 0;
  int32_t responseLength = 0;
  int32_t responseCapacity = 0;
  uint8_t* responsePayload = nullptr;  // always responseStorage
  int32_t responseStorageSize = 0;
  uint8_t* responseStorage = nullptr;
};

// A callback registration: function and user value, replaced together under
// callbackLock so that the dispatcher never pairs one with the other's partner.
template <typename Fn>
struct Registration {
  Fn callback = nullptr;
  void* user = nullptr;
};

}  // namespace velkin

// The opaque SdkUser of the public header, completed here.
struct SdkUser {
  using EventNode = velkin::EventNode;
  using InboundTransfer = velkin::InboundTransfer;
  using OutboundTransfer = velkin::OutboundTransfer;
  using ResponseSlot = velkin::ResponseSlot;
  template <typename Fn>
  using Registration = velkin::Registration<Fn>;
  static constexpr int ReplyKindCount = velkin::ReplyKindCount;
  // ---- counters (relaxed atomics; read by GetSessionStatistics) ----
  velkin::SessionCounters counters;

  // ---- service and identity ----
  uint16_t servicePort = 0;     // network byte order
  uint32_t serviceAddress = 0;  // network byte order
  std::atomic<uint32_t> serviceInfo[4] = {};  // values of the last welcome; stored before linkUp is set
  std::atomic<uint8_t> running{0};
  std::atomic<uint8_t> linkUp{0};

  // ---- sockets and thread plumbing ----
  velkin::platform::Socket receiveSocket = velkin::platform::kInvalidSocket;
  velkin::platform::Socket sendSocket = velkin::platform::kInvalidSocket;  // bound to port 0 at start-up
  velkin::platform::Mutex* linkLock = nullptr;
  velkin::platform::Mutex* requestLock = nullptr;
  velkin::platform::Event* managerWake = nullptr;
  velkin::platform::Event* receiverStop = nullptr;  // wakes a receiver blocked in its receive
  velkin::platform::Thread* managerThread = nullptr;
  velkin::platform::Thread* receiverThread = nullptr;
  velkin::platform::Thread* dispatcherThread = nullptr;
  uint16_t localPort = 0;  // network byte order: receiveSocket's port
  uint16_t sendPort = 0;   // network byte order: sendSocket's port, the only source of trusted triggers

  // ---- link state (linkLock) ----
  uint8_t sessionId = 0;
  uint32_t lastActivity = 0;
  uint32_t missedBeats = 0;
  uint8_t datagramSeq = 0;
  uint8_t lastInboundSeq = 0;
  uint8_t largeMessageSeq = 0;

  // ---- shortcut actions ----
  uint32_t shortcutMessage = 0;
  ShortcutKeyProc shortcutKey = nullptr;              // linkLock
  ShortcutBroadcastProc shortcutBroadcast = nullptr;  // linkLock
  void* shortcutUser = nullptr;                       // linkLock

  // ---- client identity (sent in every hello) ----
  uint16_t clientName[64] = {};
  uint8_t clientFlag1 = 0;
  uint8_t clientFlag2 = 0;

  // ---- callbacks (callbackLock) ----
  velkin::platform::Mutex* callbackLock = nullptr;
  Registration<ConnectStateChangeProc> connectState;
  Registration<DevicePluginChangeProc> devicePlugin;
  Registration<DeviceStateChangeProc> deviceState;
  Registration<RecvTouchPointFrameProc> touchFrame;

  // ---- event queue ----
  velkin::platform::Event* dispatcherWake = nullptr;
  std::atomic<uint8_t> dispatcherRunning{0};
  int32_t eventNodeCount = 0;  // freeNodeLock
  velkin::platform::Mutex* queueLock = nullptr;
  EventNode* queueHead = nullptr;
  EventNode* queueTail = nullptr;
  velkin::platform::Mutex* freeNodeLock = nullptr;
  EventNode* freeNodes = nullptr;

  // ---- request channel (requestLock) ----
  uint8_t requestSeq = 0;
  int32_t requestLength = 0;
  int32_t requestCapacity = 0;
  uint8_t* requestMessage = nullptr;
  int32_t requestBufferSize = 0;
  uint8_t* requestBuffer = nullptr;
  ResponseSlot responseSlots[ReplyKindCount];

  // ---- multi-fragment transfers (linkLock) ----
  int32_t outboundCount = 0;
  int32_t inboundCount = 0;
  OutboundTransfer* outboundHead = nullptr;
  OutboundTransfer* outboundTail = nullptr;
  OutboundTransfer* outboundFree = nullptr;
  InboundTransfer* inboundHead = nullptr;
  InboundTransfer* inboundTail = nullptr;
  InboundTransfer* inboundFree = nullptr;
  // The newest incoming large message since the link came up, so that a
  // repeated Announce or Query of one already delivered is answered with a
  // full Bitmap instead of starting it over, and older ones stay ignored.
  uint8_t inboundNewestState = 0;  // 0 none, 1 created, 2 delivered
  uint8_t inboundNewestSeq = 0;
  uint8_t inboundNewestCount = 0;
  uint8_t inboundNewestTag = 0;
};

namespace velkin {

// Datagram kinds.
enum DatagramKind : uint8_t {
  DatagramMessage = 0,
  DatagramAnnounce = 1,
  DatagramBitmap = 2,
  DatagramFragment = 3,
  DatagramQuery = 4,
  DatagramControl = 5,
  DatagramBye = 6,
};

constexpr int32_t kDatagramBufferSize = 8192;

// Sends a datagram to the service from the given socket (send results are not examined).
inline void SendToService(SdkUser* u, platform::Socket s, const void* data, size_t length) {
  platform::UdpSendTo(s, data, length, u->serviceAddress, u->servicePort);
}

}  // namespace velkin
