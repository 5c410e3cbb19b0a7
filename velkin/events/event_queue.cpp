#include "velkin/events/event_queue.h"

#include <cstdlib>
#include <new>

namespace velkin {

using namespace platform;

bool EventQueueCreate(EventQueue* u) {
  u->callbacksEnded.store(0);
  u->dispatcherWake = EventCreate();
  u->queueLock = MutexCreate();
  u->freeNodeLock = MutexCreate();
  u->eventNodeCount = 0;
  u->queueHead = u->queueTail = nullptr;
  u->freeNodes = nullptr;
  return u->dispatcherWake != nullptr && u->queueLock != nullptr && u->freeNodeLock != nullptr;
}

static void FreeNodeList(EventNode* n) {
  while (n != nullptr) {
    EventNode* next = n->next;
    std::free(n->payload);
    delete n;
    n = next;
  }
}

void EventQueueRelease(EventQueue* u) {
  FreeNodeList(u->queueHead);
  FreeNodeList(u->freeNodes);
  u->queueHead = u->queueTail = nullptr;
  u->freeNodes = nullptr;
  MutexDestroy(u->freeNodeLock);
  MutexDestroy(u->queueLock);
  EventDestroy(u->dispatcherWake);
  u->freeNodeLock = nullptr;
  u->queueLock = nullptr;
  u->dispatcherWake = nullptr;
}

// A node from the free list or a new one while fewer than MaxEventNodes exist;
// null when the pool is exhausted or memory ran out.
static EventNode* TakeFreeNode(EventQueue* u, int32_t size) {
  if (u->freeNodeLock == nullptr || size < 0) return nullptr;
  MutexLock(u->freeNodeLock);
  EventNode* node = u->freeNodes;
  if (node != nullptr) {
    if (size > node->capacity) {
      void* bigger = std::malloc(static_cast<size_t>(size));
      if (bigger == nullptr) {
        MutexUnlock(u->freeNodeLock);
        return nullptr;  // keep the node on the free list with its old buffer
      }
      std::free(node->payload);
      node->payload = bigger;
      node->capacity = size;
    }
    u->freeNodes = node->next;
  } else if (u->eventNodeCount < MaxEventNodes) {
    node = new (std::nothrow) EventNode;
    if (node != nullptr && size > 0) {
      node->payload = std::malloc(static_cast<size_t>(size));
      if (node->payload == nullptr) {
        delete node;
        node = nullptr;
      }
    }
    if (node != nullptr) {
      node->capacity = size;
      ++u->eventNodeCount;
    }
  }
  MutexUnlock(u->freeNodeLock);
  if (node != nullptr) node->next = nullptr;
  return node;
}

EventNode* AcquireEventNode(EventQueue* u, int32_t size) {
  EventNode* node = TakeFreeNode(u, size);
  if (node == nullptr && u->freeNodeLock != nullptr) Count(u->counters.eventsDropped);
  return node;
}

// ---- making room for state events (queue lock held in the *Locked helpers) ----

static bool IsLinkKind(uint8_t kind) { return kind == EventLinkUp || kind == EventLinkDown; }
static bool IsDeviceKind(uint8_t kind) { return kind >= EventDevicePlugin && kind <= EventDeviceState; }
// Plug-in and removal are one sort (the device's presence), state the other.
static bool SameDeviceSort(uint8_t a, uint8_t b) { return (a == EventDeviceState) == (b == EventDeviceState); }
// Device events' payloads (DeviceInfo, DeviceState) both begin with the device id.
static uint32_t PayloadDeviceId(const EventNode* n) { return *static_cast<const uint32_t*>(n->payload); }

// Takes node out of the queue; prev is the node before it (null for the head).
static void UnlinkLocked(EventQueue* u, EventNode* prev, EventNode* node) {
  if (prev == nullptr) {
    u->queueHead = node->next;
  } else {
    prev->next = node->next;
  }
  if (u->queueTail == node) u->queueTail = prev;
  node->next = nullptr;
}

// The newest queued node that match accepts, with the node before it; null if none.
template <typename Match>
static EventNode* FindNewestLocked(EventQueue* u, Match match, EventNode** prevOut) {
  EventNode* found = nullptr;
  EventNode* prev = nullptr;
  for (EventNode* n = u->queueHead; n != nullptr; prev = n, n = n->next) {
    if (match(n)) {
      found = n;
      *prevOut = prev;
    }
  }
  return found;
}

// Takes the oldest queued touch frame out of the queue (it is dropped), or null.
static EventNode* EvictOldestFrame(EventQueue* u) {
  MutexLock(u->queueLock);
  EventNode* prev = nullptr;
  EventNode* n = u->queueHead;
  while (n != nullptr && n->kind != EventTouchFrame) {
    prev = n;
    n = n->next;
  }
  if (n != nullptr) UnlinkLocked(u, prev, n);
  MutexUnlock(u->queueLock);
  if (n != nullptr) Count(u->counters.eventsDropped);
  return n;
}

// Makes a node that left the queue fit size bytes; on failure it goes back to
// the free list and the event it was for is dropped.
static EventNode* FitNode(EventQueue* u, EventNode* node, int32_t size) {
  if (node == nullptr || size <= node->capacity) return node;
  void* bigger = std::malloc(static_cast<size_t>(size));
  if (bigger == nullptr) {
    RecycleEventNode(u, node);
    Count(u->counters.eventsDropped);
    return nullptr;
  }
  std::free(node->payload);
  node->payload = bigger;
  node->capacity = size;
  return node;
}

EventNode* AcquireDeviceEventNode(EventQueue* u, EventKind kind, uint32_t deviceId, int32_t size) {
  if (u->queueLock == nullptr || size < static_cast<int32_t>(sizeof(uint32_t))) return nullptr;
  int32_t queuedDeviceEvents = 0;
  MutexLock(u->queueLock);
  for (EventNode* n = u->queueHead; n != nullptr; n = n->next) queuedDeviceEvents += IsDeviceKind(n->kind) ? 1 : 0;
  MutexUnlock(u->queueLock);

  if (queuedDeviceEvents < MaxDeviceEventsQueued) {
    if (EventNode* node = TakeFreeNode(u, size)) return node;
    if (EventNode* frame = EvictOldestFrame(u)) return FitNode(u, frame, size);
    // The newest two queued link events cancel out (they alternate).
    MutexLock(u->queueLock);
    EventNode *prevB = nullptr, *prevA = nullptr;
    EventNode* b = FindNewestLocked(u, [](const EventNode* n) { return IsLinkKind(n->kind); }, &prevB);
    EventNode* a = b == nullptr ? nullptr
                                : FindNewestLocked(
                                      u, [b](const EventNode* n) { return n != b && IsLinkKind(n->kind); }, &prevA);
    if (a != nullptr) {  // a is before b in the queue
      UnlinkLocked(u, prevB, b);
      UnlinkLocked(u, prevA, a);
    }
    MutexUnlock(u->queueLock);
    if (a != nullptr) {
      Count(u->counters.eventsCoalesced, 2);
      RecycleEventNode(u, a);
      return FitNode(u, b, size);
    }
  }

  // The newest queued event of the same device and sort gives way to this one.
  MutexLock(u->queueLock);
  EventNode* prev = nullptr;
  EventNode* same = FindNewestLocked(
      u,
      [&](const EventNode* n) {
        return IsDeviceKind(n->kind) && SameDeviceSort(n->kind, kind) && PayloadDeviceId(n) == deviceId;
      },
      &prev);
  if (same != nullptr) UnlinkLocked(u, prev, same);
  MutexUnlock(u->queueLock);
  Count(same != nullptr ? u->counters.eventsCoalesced : u->counters.eventsDropped);
  return FitNode(u, same, size);
}

void QueueEvent(EventQueue* u, EventNode* node) {
  if (u->queueLock == nullptr) return;
  node->next = nullptr;
  MutexLock(u->queueLock);
  const bool wasEmpty = u->queueTail == nullptr;
  if (wasEmpty) {
    u->queueHead = u->queueTail = node;
  } else {
    u->queueTail->next = node;
    u->queueTail = node;
  }
  MutexUnlock(u->queueLock);
  // Signalled after the lock is released: the woken dispatcher takes the lock
  // at once and would otherwise find it still held through the signal's
  // system call, and sleep on it a second time. A wake that finds the node
  // already taken just waits again.
  if (wasEmpty) EventSignal(u->dispatcherWake);
}

void RecycleEventNode(EventQueue* u, EventNode* node) {
  MutexLock(u->freeNodeLock);
  node->next = u->freeNodes;
  u->freeNodes = node;
  MutexUnlock(u->freeNodeLock);
}

void PostLinkEvent(EventQueue* u, EventKind kind) {
  if (u->queueLock == nullptr) return;
  EventNode* node = TakeFreeNode(u, 0);
  if (node == nullptr) node = EvictOldestFrame(u);
  if (node == nullptr) {
    // Merge with the newest queued link event: link events alternate, so the
    // one before it (or the state last delivered) is already this kind.
    MutexLock(u->queueLock);
    EventNode* prev = nullptr;
    EventNode* last = FindNewestLocked(u, [](const EventNode* n) { return IsLinkKind(n->kind); }, &prev);
    const bool cancels = last != nullptr && last->kind != kind;
    if (cancels) UnlinkLocked(u, prev, last);
    MutexUnlock(u->queueLock);
    if (last == nullptr) {
      Count(u->counters.eventsDropped);  // cannot happen: see MaxDeviceEventsQueued
      return;
    }
    Count(u->counters.eventsCoalesced, cancels ? 2 : 1);
    if (cancels) RecycleEventNode(u, last);
    return;
  }
  node->kind = kind;
  QueueEvent(u, node);
}

// The queue whose callback this thread is running, if any.
static thread_local const EventQueue* tCallbackQueue = nullptr;

bool InCallbackOf(const EventQueue* u) { return u != nullptr && tCallbackQueue == u; }

static void Deliver(EventQueue* u, EventNode* node) {
  Registrations* r = &u->registrations;
  switch (node->kind) {
    case EventLinkUp:
    case EventLinkDown: {
      auto c = ReadRegistration(r, r->connectState);
      if (c.callback != nullptr) c.callback(node->kind == EventLinkUp ? 1 : 0, c.user);
      break;
    }
    case EventDevicePlugin:
    case EventDeviceRemoval: {
      auto c = ReadRegistration(r, r->devicePlugin);
      if (c.callback != nullptr)
        c.callback(node->kind == EventDevicePlugin ? 1 : 0, static_cast<DeviceInfo*>(node->payload), c.user);
      break;
    }
    case EventDeviceState: {
      auto c = ReadRegistration(r, r->deviceState);
      if (c.callback != nullptr) c.callback(static_cast<DeviceState*>(node->payload), c.user);
      break;
    }
    case EventTouchFrame: {
      auto c = ReadRegistration(r, r->touchFrame);
      if (c.callback != nullptr) c.callback(static_cast<TouchPointFrame*>(node->payload), c.user);
      break;
    }
    default:
      break;
  }
}

int32_t DeliverPendingEvents(EventQueue* u) {
  int32_t delivered = 0;
  while (u->callbacksEnded.load(std::memory_order_acquire) == 0) {
    MutexLock(u->queueLock);
    EventNode* node = u->queueHead;
    if (node != nullptr) {
      u->queueHead = node->next;
      if (u->queueHead == nullptr) u->queueTail = nullptr;
    }
    MutexUnlock(u->queueLock);
    if (node == nullptr) break;

    tCallbackQueue = u;
    Deliver(u, node);
    tCallbackQueue = nullptr;
    Count(u->counters.eventsDelivered);
    RecycleEventNode(u, node);
    ++delivered;
  }
  return delivered;
}

static void DispatcherMain(void* arg) {
  auto* u = static_cast<EventQueue*>(arg);
  while (u->callbacksEnded.load(std::memory_order_acquire) == 0) {
    if (DeliverPendingEvents(u) == 0) EventWait(u->dispatcherWake, kWaitForever);
  }
}

bool DispatcherStart(EventQueue* u) {
  u->dispatcherThread = ThreadStart(DispatcherMain, u);
  return u->dispatcherThread != nullptr;
}

void DispatcherForbidCallbacks(EventQueue* u) { u->callbacksEnded.store(1, std::memory_order_release); }

void DispatcherStop(EventQueue* u) {
  DispatcherForbidCallbacks(u);
  if (u->dispatcherThread != nullptr) {
    EventSignal(u->dispatcherWake);
    ThreadJoin(u->dispatcherThread, kWaitForever);
    ThreadRelease(u->dispatcherThread);
    u->dispatcherThread = nullptr;
  }
}

}  // namespace velkin
