#include "velkin/events/event_queue.h"

#include <cstdlib>
#include <new>

namespace velkin {

using namespace platform;

bool EventQueueCreate(SdkUser* u) {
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

void EventQueueRelease(SdkUser* u) {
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

EventNode* AcquireEventNode(SdkUser* u, int32_t size) {
  if (u->freeNodeLock == nullptr || size < 0) return nullptr;
  MutexLock(u->freeNodeLock);
  EventNode* node = u->freeNodes;
  if (node != nullptr) {
    if (size > node->capacity) {
      void* bigger = std::malloc(static_cast<size_t>(size));
      if (bigger == nullptr) {
        MutexUnlock(u->freeNodeLock);
        Count(u->counters.eventsDropped);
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
  if (node == nullptr) {
    Count(u->counters.eventsDropped);
    return nullptr;
  }
  node->next = nullptr;
  return node;
}

void QueueEvent(SdkUser* u, EventNode* node) {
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

void RecycleEventNode(SdkUser* u, EventNode* node) {
  MutexLock(u->freeNodeLock);
  node->next = u->freeNodes;
  u->freeNodes = node;
  MutexUnlock(u->freeNodeLock);
}

void PostLinkEvent(SdkUser* u, EventKind kind) {
  EventNode* node = AcquireEventNode(u, 0);
  if (node == nullptr) return;
  node->kind = kind;
  QueueEvent(u, node);
}

template <typename Fn>
static Registration<Fn> ReadRegistration(SdkUser* u, const Registration<Fn>& r) {
  MutexLock(u->callbackLock);
  Registration<Fn> copy = r;
  MutexUnlock(u->callbackLock);
  return copy;
}

static void Deliver(SdkUser* u, EventNode* node) {
  switch (node->kind) {
    case EventLinkUp:
    case EventLinkDown: {
      auto r = ReadRegistration(u, u->connectState);
      if (r.callback != nullptr) r.callback(node->kind == EventLinkUp ? 1 : 0, r.user);
      break;
    }
    case EventDevicePlugin:
    case EventDeviceRemoval: {
      auto r = ReadRegistration(u, u->devicePlugin);
      if (r.callback != nullptr)
        r.callback(node->kind == EventDevicePlugin ? 1 : 0, static_cast<DeviceInfo*>(node->payload), r.user);
      break;
    }
    case EventDeviceState: {
      auto r = ReadRegistration(u, u->deviceState);
      if (r.callback != nullptr) r.callback(static_cast<DeviceState*>(node->payload), r.user);
      break;
    }
    case EventTouchFrame: {
      auto r = ReadRegistration(u, u->touchFrame);
      if (r.callback != nullptr) r.callback(static_cast<TouchPointFrame*>(node->payload), r.user);
      break;
    }
    default:
      break;
  }
}

void DispatcherMain(void* arg) {
  auto* u = static_cast<SdkUser*>(arg);
  while (u->dispatcherRunning.load(std::memory_order_acquire) != 0) {
    MutexLock(u->queueLock);
    EventNode* node = u->queueHead;
    if (node != nullptr) {
      u->queueHead = node->next;
      if (u->queueHead == nullptr) u->queueTail = nullptr;
    }
    MutexUnlock(u->queueLock);

    if (node == nullptr) {
      EventWait(u->dispatcherWake, kWaitForever);
      continue;
    }
    Deliver(u, node);
    Count(u->counters.eventsDelivered);
    RecycleEventNode(u, node);
  }
}

}  // namespace velkin
