#include "fuzz/session_for_fuzzing.h"

#include <cstdlib>

#include "velkin/commands/channel.h"
#include "velkin/events/device_record.h"
#include "velkin/events/event_queue.h"

namespace velkin::fuzz {

namespace {

void IgnoreKey(int32_t, int32_t, int32_t, void*) {}
void IgnoreBroadcast(uint32_t, uintptr_t, intptr_t, void*) {}

void Require(bool condition) {
  if (!condition) std::abort();
}

template <typename T>
bool Inside(const T* p, const void* begin, size_t bytes) {
  const auto* b = static_cast<const unsigned char*>(begin);
  const auto* q = reinterpret_cast<const unsigned char*>(p);
  return q >= b && q + sizeof(T) <= b + bytes && reinterpret_cast<uintptr_t>(p) % alignof(T) == 0;
}

}  // namespace

SdkUser* FuzzSession() {
  static SdkUser* session = [] {
    auto* u = new SdkUser;
    u->linkLock = platform::MutexCreate();
    u->requestLock = platform::MutexCreate();
    u->callbackLock = platform::MutexCreate();
    Require(ChannelCreate(u) && EventQueueCreate(u));
    u->shortcutKey = IgnoreKey;
    u->shortcutBroadcast = IgnoreBroadcast;
    u->shortcutMessage = 1;
    u->linkUp.store(1);
    return u;
  }();
  return session;
}

void CheckTouchFrame(const TouchPointFrame* frame, size_t bytes) {
  Require(frame->touchCount == 0 || Inside(frame->touches + (frame->touchCount - 1), frame, bytes));
  for (int i = 0; i < frame->touchCount; ++i) {
    const TouchRecord& r = frame->touches[i];
    Require(Inside(&r, frame, bytes));
    Require(r.pointCount >= 0);
    const TouchPoint* p = r.firstPoint;
    for (int32_t k = 0; k < r.pointCount; ++k) {
      Require(p != nullptr && Inside(p, frame, bytes));
      p = p->next;
    }
    Require(p == nullptr);
  }
}

void DrainEvents(SdkUser* u) {
  for (;;) {
    platform::MutexLock(u->queueLock);
    EventNode* node = u->queueHead;
    if (node != nullptr) {
      u->queueHead = node->next;
      if (u->queueHead == nullptr) u->queueTail = nullptr;
    }
    platform::MutexUnlock(u->queueLock);
    if (node == nullptr) return;

    const auto capacity = static_cast<size_t>(node->capacity);
    switch (node->kind) {
      case EventTouchFrame:
        CheckTouchFrame(static_cast<const TouchPointFrame*>(node->payload), capacity);
        break;
      case EventDevicePlugin:
      case EventDeviceRemoval: {
        Require(capacity >= sizeof(DeviceInfo));
        const auto* info = static_cast<const DeviceInfo*>(node->payload);
        bool terminated = false;
        for (int k = 0; k < kDeviceNameUnits && !terminated; ++k) terminated = info->name[k] == 0;
        Require(terminated);
        break;
      }
      case EventDeviceState:
        Require(capacity >= sizeof(DeviceState));
        break;
      default:
        std::abort();  // the dispatcher posts nothing else
    }
    platform::MutexLock(u->freeNodeLock);
    node->next = u->freeNodes;
    u->freeNodes = node;
    platform::MutexUnlock(u->freeNodeLock);
  }
}

}  // namespace velkin::fuzz
