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
//   3. linkLock                         (link state, transfer records, sends)
//   4. one leaf lock: a slot's responseLock, queueLock, freeNodeLock or callbackLock
// No lock is held while a callback or the shortcut sink runs, while a command
// waits for its reply, or while the link sleeps between fragments. The
// counters take no lock at all (relaxed atomics).
//
// Created and released by the session (velkin/session/session.cpp) only.
//
// Ownership: the application's handle variable owns the session, from
// InitSdkUser to FreeSdkUser, which ends it (EndSession: stop the dispatcher
// thread, then the manager thread, which stops the receiver, then release
// everything). When FreeSdkUser runs inside one of the session's own
// callbacks, the variable gives the session up at once and a detached thread
// of its own becomes its one owner: it ends the session the same way
// (waiting for the callback to return) and then ends itself. The dispatcher
// makes no callback after that FreeSdkUser.
#pragma once

#include <atomic>
#include <cstdint>

#include "velkin/platform/platform.h"
#include "velkin/transport/counters.h"
#include "velkin/transport/link_handlers.h"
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
  bool replyStored = false; // a reply was stored since the slot was last re-armed
  int32_t responseStatus = 0;
  int32_t responseLength = 0;
  int32_t responseStorageSize = 0;    // only grows
  uint8_t* responseStorage = nullptr; // the last reply's payload
};

// Shortcut messages delivered under the link lock, held until the thread
// that delivered them has released it (one queue per link thread, touched
// only by that thread).
constexpr int kShortcutQueueDepth = 8;
constexpr int kShortcutActionBytes = 38;
struct ShortcutQueue {
  uint8_t count = 0;
  uint8_t messages[kShortcutQueueDepth][kShortcutActionBytes] = {};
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

  // ---- what the link hands upward (set before the threads start) ----
  velkin::LinkHandlers handlers;

  // ---- link state (linkLock) ----
  velkin::LinkThread lockHolder = velkin::LinkThreadReceiver;  // the link thread in the lock, for its deliveries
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
  velkin::ShortcutQueue shortcutQueues[velkin::LinkThreadCount];
  // Response slots (bits) whose reply the receiver stored under the link
  // lock, woken once it released the lock (touched only by the receiver).
  uint8_t receiverReplyWakes = 0;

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
  int32_t requestLength = 0;          // of the message, behind the link's header bytes
  int32_t requestCapacity = 0;        // room for a message behind the header bytes
  uint8_t* requestBuffer = nullptr;   // kLinkHeaderBytes for the link, then the message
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

// Byte 1 of a Control datagram.
enum ControlForm : uint8_t {
  ControlHandshake = 0,      // hello, welcome, re-hello request, hello trigger (byte 2 tells them apart)
  ControlHeartbeat = 1,      // service to library
  ControlHeartbeatEcho = 2,  // library to service
};
// Byte 2 of a three-byte or longer handshake from the service.
enum HandshakeReply : uint8_t {
  HandshakeWelcome = 0,
  HandshakeReHello = 2,
};
// Byte 1 of a Bye datagram.
enum ByeForm : uint8_t {
  ByeFromLibrary = 0,  // the client bye, and the stop trigger
  ByeFromService = 1,
};

// The sequence window, of datagram and large message sequences alike: s is
// older than last unless it is not below it, or the counter has wrapped
// (s below 10 after last above 240).
inline bool SequenceOlder(uint8_t s, uint8_t last) { return s < last && (s >= 10 || last <= 240); }

// Link lock held: an accepted datagram from the service proves the link alive.
inline void NoteActivity(SdkUser* u, uint32_t now) {
  u->lastActivity = now;
  u->missedBeats = 0;
}

// Sends a datagram to the service from the given socket (send results are not examined).
inline void SendToService(SdkUser* u, platform::Socket s, const void* data, size_t length) {
  platform::UdpSendTo(s, data, length, u->serviceAddress, u->servicePort);
  Count(u->counters.datagramsSent);
}

}  // namespace velkin
