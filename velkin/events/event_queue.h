// The session's event queue: a pool of at most 64 event nodes whose payload
// buffers are reused, a FIFO queue drained by the dispatcher thread, and a
// last-in-first-out free list.
//
// A poster always: acquires a node for the exact payload size (none: the
// event is dropped or was merged), fills the payload completely, sets the
// kind, queues the node. Posters hold the link lock, so one poster at a time
// has a node in hand; queueLock and freeNodeLock are leaves and are never
// held together.
//
// Touch frames may be lost under overload (a newer one follows), state events
// may not. When no node is free:
//   - a touch frame is dropped;
//   - a link, plug-in/removal or device-state event takes the node of the
//     oldest queued touch frame, which is dropped;
//   - with no touch frame queued, a link event merges with the newest queued
//     link event: that one is taken out and the new one is not queued, so
//     the application sees the state it had before the pair, which is the
//     latest (link events alternate); a device event takes the nodes of the
//     newest two queued link events, merged the same way;
//   - device events may hold at most MaxDeviceEventsQueued queued nodes (the
//     rest stays for link events); at that bound, or with nothing else left,
//     a device event replaces the newest queued event of the same device and
//     the same sort (plug-in/removal, or state), which leaves its place and
//     goes to the end of the queue with the new payload. Only when none is
//     queued (62 events of other devices wait) is it dropped.
// Link events never need that last step: with at most 62 device events
// queued, a full pool with no touch frame queued holds a queued link event.
// Dropped events count in counters.eventsDropped, merged ones (each event
// that will not have a callback of its own) in counters.eventsCoalesced.
#pragma once

#include <atomic>
#include <cstdint>

#include "velkin/events/registrations.h"
#include "velkin/platform/platform.h"
#include "velkin/base/counters.h"

namespace velkin {

constexpr int32_t MaxEventNodes = 64;
constexpr int32_t MaxDeviceEventsQueued = MaxEventNodes - 2;

enum EventKind : uint8_t {
  EventLinkUp = 0,
  EventLinkDown = 1,
  EventDevicePlugin = 2,
  EventDeviceRemoval = 3,
  EventDeviceState = 4,
  EventTouchFrame = 5,
};

struct EventNode {
  uint8_t kind = 0;
  int32_t capacity = 0;
  void* payload = nullptr;  // owned; capacity bytes, only ever grows
  EventNode* next = nullptr;
};

// The event queue of a session, with its dispatcher thread. Held by the
// session; it counts into the session's counters and delivers to the
// session's registrations, both given to it on construction.
struct EventQueue {
  EventQueue(SessionCounters& sessionCounters, Registrations& sessionRegistrations)
      : counters(sessionCounters), registrations(sessionRegistrations) {}
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  SessionCounters& counters;       // the session's
  Registrations& registrations;    // the session's: whom the dispatcher calls

  platform::Event* dispatcherWake = nullptr;
  std::atomic<uint8_t> callbacksEnded{0};  // set once: no callback from now on
  platform::Thread* dispatcherThread = nullptr;
  platform::Mutex* queueLock = nullptr;  // a leaf: guards the queue
  EventNode* queueHead = nullptr;
  EventNode* queueTail = nullptr;
  platform::Mutex* freeNodeLock = nullptr;  // a leaf: guards the pool
  int32_t eventNodeCount = 0;               // nodes that exist, queued or free
  EventNode* freeNodes = nullptr;
};

// Creates the queue's locks and wake event; the pool starts empty. False when
// the system is out of resources; whatever was created is then released by
// EventQueueRelease.
bool EventQueueCreate(EventQueue* q);
// Starts the dispatcher thread. False when it cannot be started.
bool DispatcherStart(EventQueue* q);
// Ends the dispatcher thread if it runs (waiting for a callback in progress
// to return); no callback is made after it. The queue stays usable: the link
// may still post to it until its threads have ended.
void DispatcherStop(EventQueue* q);
// The dispatcher makes no further callback, but is not waited for: for a
// FreeSdkUser from inside a callback, on the dispatcher thread itself.
void DispatcherForbidCallbacks(EventQueue* q);
// Frees every node, queued or free, and the queue's locks and event. The
// dispatcher thread must have ended. Safe on a partly created queue.
void EventQueueRelease(EventQueue* q);

// For a touch frame: a node whose payload holds at least size bytes, or null
// (pool exhausted: counted as dropped; queue not created; out of memory).
EventNode* AcquireEventNode(EventQueue* q, int32_t size);
// For a device event of the given kind (plug-in, removal, state) about
// deviceId: a node by the rules above, or null when the event is dropped.
EventNode* AcquireDeviceEventNode(EventQueue* q, EventKind kind, uint32_t deviceId, int32_t size);
// Appends a filled node to the queue; wakes the dispatcher on empty -> non-empty.
void QueueEvent(EventQueue* q, EventNode* node);
// Returns a node to the free list (last in, first out); it keeps its buffer.
void RecycleEventNode(EventQueue* q, EventNode* node);
// Posts a payload-less event (EventLinkUp / EventLinkDown) by the rules above.
void PostLinkEvent(EventQueue* q, EventKind kind);

// True on the dispatcher thread of queue q while it runs one of its callbacks.
bool InCallbackOf(const EventQueue* q);

// Takes the queued events off the queue one by one, oldest first, until it is
// empty or callbacks have ended, and delivers each to its registration (no
// lock held during the callback), counts it and returns its node to the pool.
// Returns how many were delivered. The dispatcher thread's one step between
// its waits; also driven directly, without the thread, by the fuzz harness.
int32_t DeliverPendingEvents(EventQueue* q);

}  // namespace velkin
