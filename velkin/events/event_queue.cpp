#include "velkin/events/event_queue.h"

#include <cstdlib>
#include <new>

#include "velkin/base/scoped_lock.h"

namespace velkin {

using namespace platform;

bool EventQueueCreate(EventQueue* queue) {
  queue->callbacksEnded.store(0);
  queue->dispatcherWake = EventCreate();
  queue->queueLock = MutexCreate();
  queue->freeNodeLock = MutexCreate();
  queue->eventNodeCount = 0;
  queue->queueHead = queue->queueTail = nullptr;
  queue->freeNodes = nullptr;
  return queue->dispatcherWake != nullptr && queue->queueLock != nullptr && queue->freeNodeLock != nullptr;
}

static void FreeNodeList(EventNode* n) {
  while (n != nullptr) {
    EventNode* next = n->next;
    std::free(n->payload);
    delete n;
    n = next;
  }
}

void EventQueueRelease(EventQueue* queue) {
  FreeNodeList(queue->queueHead);
  FreeNodeList(queue->freeNodes);
  queue->queueHead = queue->queueTail = nullptr;
  queue->freeNodes = nullptr;
  MutexDestroy(queue->freeNodeLock);
  MutexDestroy(queue->queueLock);
  EventDestroy(queue->dispatcherWake);
  queue->freeNodeLock = nullptr;
  queue->queueLock = nullptr;
  queue->dispatcherWake = nullptr;
}

// A node from the free list or a new one while fewer than MaxEventNodes exist;
// null when the pool is exhausted or memory ran out.
static EventNode* TakeFreeNode(EventQueue* queue, int32_t size) {
  if (queue->freeNodeLock == nullptr || size < 0) return nullptr;
  ScopedLock lock(queue->freeNodeLock);
  EventNode* node = queue->freeNodes;
  if (node != nullptr) {
    if (size > node->capacity) {
      void* bigger = std::malloc(static_cast<size_t>(size));
      if (bigger == nullptr) return nullptr;  // keep the node on the free list with its old buffer
      std::free(node->payload);
      node->payload = bigger;
      node->capacity = size;
    }
    queue->freeNodes = node->next;
  } else if (queue->eventNodeCount < MaxEventNodes) {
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
      ++queue->eventNodeCount;
    }
  }
  if (node != nullptr) node->next = nullptr;
  return node;
}

EventNode* AcquireEventNode(EventQueue* queue, int32_t size) {
  EventNode* node = TakeFreeNode(queue, size);
  if (node == nullptr && queue->freeNodeLock != nullptr) Count(queue->counters.eventsDropped);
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
static void UnlinkLocked(EventQueue* queue, EventNode* prev, EventNode* node) {
  if (prev == nullptr) {
    queue->queueHead = node->next;
  } else {
    prev->next = node->next;
  }
  if (queue->queueTail == node) queue->queueTail = prev;
  node->next = nullptr;
}

// The newest queued node that match accepts, with the node before it; null if none.
template <typename Match>
static EventNode* FindNewestLocked(EventQueue* queue, Match match, EventNode** prevOut) {
  EventNode* found = nullptr;
  EventNode* prev = nullptr;
  for (EventNode* n = queue->queueHead; n != nullptr; prev = n, n = n->next) {
    if (match(n)) {
      found = n;
      *prevOut = prev;
    }
  }
  return found;
}

// Takes the oldest queued touch frame out of the queue (it is dropped), or null.
static EventNode* EvictOldestFrame(EventQueue* queue) {
  MutexLock(queue->queueLock);
  EventNode* prev = nullptr;
  EventNode* n = queue->queueHead;
  while (n != nullptr && n->kind != EventTouchFrame) {
    prev = n;
    n = n->next;
  }
  if (n != nullptr) UnlinkLocked(queue, prev, n);
  MutexUnlock(queue->queueLock);
  if (n != nullptr) Count(queue->counters.eventsDropped);
  return n;
}

// Makes a node that left the queue fit size bytes; on failure it goes back to
// the free list and the event it was for is dropped.
static EventNode* FitNode(EventQueue* queue, EventNode* node, int32_t size) {
  if (node == nullptr || size <= node->capacity) return node;
  void* bigger = std::malloc(static_cast<size_t>(size));
  if (bigger == nullptr) {
    RecycleEventNode(queue, node);
    Count(queue->counters.eventsDropped);
    return nullptr;
  }
  std::free(node->payload);
  node->payload = bigger;
  node->capacity = size;
  return node;
}

EventNode* AcquireDeviceEventNode(EventQueue* queue, EventKind kind, uint32_t deviceId, int32_t size) {
  if (queue->queueLock == nullptr || size < static_cast<int32_t>(sizeof(uint32_t))) return nullptr;
  int32_t queuedDeviceEvents = 0;
  MutexLock(queue->queueLock);
  for (EventNode* n = queue->queueHead; n != nullptr; n = n->next) queuedDeviceEvents += IsDeviceKind(n->kind) ? 1 : 0;
  MutexUnlock(queue->queueLock);

  if (queuedDeviceEvents < MaxDeviceEventsQueued) {
    if (EventNode* node = TakeFreeNode(queue, size)) return node;
    if (EventNode* frame = EvictOldestFrame(queue)) return FitNode(queue, frame, size);
    // The newest two queued link events cancel out (they alternate).
    MutexLock(queue->queueLock);
    EventNode *prevB = nullptr, *prevA = nullptr;
    EventNode* b = FindNewestLocked(queue, [](const EventNode* n) { return IsLinkKind(n->kind); }, &prevB);
    EventNode* a = b == nullptr ? nullptr
                                : FindNewestLocked(
                                      queue, [b](const EventNode* n) { return n != b && IsLinkKind(n->kind); }, &prevA);
    if (a != nullptr) {  // a is before b in the queue
      UnlinkLocked(queue, prevB, b);
      UnlinkLocked(queue, prevA, a);
    }
    MutexUnlock(queue->queueLock);
    if (a != nullptr) {
      Count(queue->counters.eventsCoalesced, 2);
      RecycleEventNode(queue, a);
      return FitNode(queue, b, size);
    }
  }

  // The newest queued event of the same device and sort gives way to this one.
  MutexLock(queue->queueLock);
  EventNode* prev = nullptr;
  EventNode* same = FindNewestLocked(
      queue,
      [&](const EventNode* n) {
        return IsDeviceKind(n->kind) && SameDeviceSort(n->kind, kind) && PayloadDeviceId(n) == deviceId;
      },
      &prev);
  if (same != nullptr) UnlinkLocked(queue, prev, same);
  MutexUnlock(queue->queueLock);
  Count(same != nullptr ? queue->counters.eventsCoalesced : queue->counters.eventsDropped);
  return FitNode(queue, same, size);
}

void QueueEvent(EventQueue* queue, EventNode* node) {
  if (queue->queueLock == nullptr) return;
  node->next = nullptr;
  MutexLock(queue->queueLock);
  const bool wasEmpty = queue->queueTail == nullptr;
  if (wasEmpty) {
    queue->queueHead = queue->queueTail = node;
  } else {
    queue->queueTail->next = node;
    queue->queueTail = node;
  }
  MutexUnlock(queue->queueLock);
  // Signalled after the lock is released: the woken dispatcher takes the lock
  // at once and would otherwise find it still held through the signal's
  // system call, and sleep on it a second time. A wake that finds the node
  // already taken just waits again.
  if (wasEmpty) EventSignal(queue->dispatcherWake);
}

void RecycleEventNode(EventQueue* queue, EventNode* node) {
  MutexLock(queue->freeNodeLock);
  node->next = queue->freeNodes;
  queue->freeNodes = node;
  MutexUnlock(queue->freeNodeLock);
}

void PostLinkEvent(EventQueue* queue, EventKind kind) {
  if (queue->queueLock == nullptr) return;
  EventNode* node = TakeFreeNode(queue, 0);
  if (node == nullptr) node = EvictOldestFrame(queue);
  if (node == nullptr) {
    // Merge with the newest queued link event: link events alternate, so the
    // one before it (or the state last delivered) is already this kind.
    MutexLock(queue->queueLock);
    EventNode* prev = nullptr;
    EventNode* last = FindNewestLocked(queue, [](const EventNode* n) { return IsLinkKind(n->kind); }, &prev);
    const bool cancels = last != nullptr && last->kind != kind;
    if (cancels) UnlinkLocked(queue, prev, last);
    MutexUnlock(queue->queueLock);
    if (last == nullptr) {
      Count(queue->counters.eventsDropped);  // cannot happen: see MaxDeviceEventsQueued
      return;
    }
    Count(queue->counters.eventsCoalesced, cancels ? 2 : 1);
    if (cancels) RecycleEventNode(queue, last);
    return;
  }
  node->kind = kind;
  QueueEvent(queue, node);
}

// The queue whose callback this thread is running, if any.
static thread_local const EventQueue* tCallbackQueue = nullptr;

bool InCallbackOf(const EventQueue* queue) { return queue != nullptr && tCallbackQueue == queue; }

static void Deliver(EventQueue* queue, EventNode* node) {
  Registrations* r = &queue->registrations;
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

int32_t DeliverPendingEvents(EventQueue* queue) {
  int32_t delivered = 0;
  while (queue->callbacksEnded.load(std::memory_order_acquire) == 0) {
    MutexLock(queue->queueLock);
    EventNode* node = queue->queueHead;
    if (node != nullptr) {
      queue->queueHead = node->next;
      if (queue->queueHead == nullptr) queue->queueTail = nullptr;
    }
    MutexUnlock(queue->queueLock);
    if (node == nullptr) break;

    tCallbackQueue = queue;
    Deliver(queue, node);
    tCallbackQueue = nullptr;
    Count(queue->counters.eventsDelivered);
    RecycleEventNode(queue, node);
    ++delivered;
  }
  return delivered;
}

static void DispatcherMain(void* arg) {
  auto* queue = static_cast<EventQueue*>(arg);
  while (queue->callbacksEnded.load(std::memory_order_acquire) == 0) {
    if (DeliverPendingEvents(queue) == 0) EventWait(queue->dispatcherWake, kWaitForever);
  }
}

bool DispatcherStart(EventQueue* queue) {
  queue->dispatcherThread = ThreadStart(DispatcherMain, queue);
  return queue->dispatcherThread != nullptr;
}

void DispatcherForbidCallbacks(EventQueue* queue) { queue->callbacksEnded.store(1, std::memory_order_release); }

void DispatcherStop(EventQueue* queue) {
  DispatcherForbidCallbacks(queue);
  if (queue->dispatcherThread != nullptr) {
    EventSignal(queue->dispatcherWake);
    ThreadJoin(queue->dispatcherThread, kWaitForever);
    ThreadRelease(queue->dispatcherThread);
    queue->dispatcherThread = nullptr;
  }
}

}  // namespace velkin
