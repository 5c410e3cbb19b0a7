// The session's event queue: a pool of at most 64 event nodes whose payload
// buffers are reused, a FIFO queue drained by the dispatcher thread, and a
// last-in-first-out free list.
//
// A poster always: acquires a node for the exact payload size (none: drop the
// event), fills the payload completely, sets the kind, queues the node.
// Posters may hold the link lock; queueLock and freeNodeLock are leaves and
// are never held together.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

constexpr int32_t MaxEventNodes = 64;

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

// Creates the queue's locks and wake event (manager thread, before the
// dispatcher starts). False when the system is out of resources.
bool EventQueueCreate(SdkUser* u);
// Frees every node, queued or free, and the queue's locks and event. The
// dispatcher thread must have ended.
void EventQueueRelease(SdkUser* u);

// A node whose payload holds at least size bytes, or null (pool exhausted,
// queue not created, or out of memory).
EventNode* AcquireEventNode(SdkUser* u, int32_t size);
// Appends a filled node to the queue; wakes the dispatcher on empty -> non-empty.
void QueueEvent(SdkUser* u, EventNode* node);
// Returns a node to the free list (last in, first out); it keeps its buffer.
void RecycleEventNode(SdkUser* u, EventNode* node);
// Posts a payload-less event (EventLinkUp / EventLinkDown); dropped when no node is free.
void PostLinkEvent(SdkUser* u, EventKind kind);

// Body of the dispatcher thread (argument: the SdkUser).
void DispatcherMain(void* arg);

}  // namespace velkin
