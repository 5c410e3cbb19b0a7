// The event node pool, driven directly: its limit of 64 nodes, the reuse of
// payload buffers, and the free list's order.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "velkin/events/event_queue.h"

namespace velkin {
namespace {

struct Pool {
  Pool() { created = EventQueueCreate(&queue); }
  ~Pool() { EventQueueRelease(&queue); }
  EventNode* Acquire(int32_t size) { return AcquireEventNode(&queue, size); }
  void Recycle(EventNode* n) { RecycleEventNode(&queue, n); }
  SessionCounters counters;
  Registrations registrations;
  EventQueue queue{counters, registrations};
  bool created = false;
};

TEST(EventPool, HoldsAtMost64NodesAndReusesReturnedOnes) {
  Pool p;
  ASSERT_TRUE(p.created);
  std::vector<EventNode*> held;
  for (int i = 0; i < MaxEventNodes; ++i) {
    EventNode* n = p.Acquire(i % 2 == 0 ? 0 : 12);
    ASSERT_NE(n, nullptr) << "node " << i;
    held.push_back(n);
  }
  EXPECT_EQ(p.Acquire(0), nullptr);
  EXPECT_EQ(p.Acquire(12), nullptr);
  EXPECT_EQ(p.queue.eventNodeCount, MaxEventNodes);

  p.Recycle(held[3]);
  p.Recycle(held[7]);
  EXPECT_EQ(p.Acquire(0), held[7]) << "the node returned last is reused first";
  EXPECT_EQ(p.Acquire(0), held[3]);
  EXPECT_EQ(p.Acquire(0), nullptr);
  EXPECT_EQ(p.queue.eventNodeCount, MaxEventNodes) << "reuse allocates no new node";
  for (EventNode* n : held) p.Recycle(n);
}

TEST(EventPool, PayloadBuffersOnlyGrowAndToTheExactSize) {
  Pool p;
  ASSERT_TRUE(p.created);
  EventNode* n = p.Acquire(0);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->capacity, 0);
  EXPECT_EQ(n->payload, nullptr);
  p.Recycle(n);

  n = p.Acquire(608);
  EXPECT_EQ(n->capacity, 608);
  ASSERT_NE(n->payload, nullptr);
  static_cast<uint8_t*>(n->payload)[607] = 0x5A;
  void* buffer = n->payload;
  p.Recycle(n);

  n = p.Acquire(12);  // smaller: the same buffer, contents kept
  EXPECT_EQ(n->capacity, 608);
  EXPECT_EQ(n->payload, buffer);
  EXPECT_EQ(static_cast<uint8_t*>(n->payload)[607], 0x5A);
  p.Recycle(n);

  n = p.Acquire(5000);  // larger: exactly the new size
  EXPECT_EQ(n->capacity, 5000);
  static_cast<uint8_t*>(n->payload)[4999] = 1;  // ASan checks the size
  p.Recycle(n);
  EXPECT_EQ(p.queue.eventNodeCount, 1);
}

TEST(EventPool, QueueIsFirstInFirstOut) {
  Pool p;
  ASSERT_TRUE(p.created);
  EventNode* a = p.Acquire(0);
  EventNode* b = p.Acquire(0);
  EventNode* c = p.Acquire(0);
  QueueEvent(&p.queue, a);
  QueueEvent(&p.queue, b);
  QueueEvent(&p.queue, c);
  EXPECT_TRUE(platform::EventWait(p.queue.dispatcherWake, 0)) << "empty to non-empty wakes the dispatcher";
  EXPECT_FALSE(platform::EventWait(p.queue.dispatcherWake, 0)) << "only once";
  EXPECT_EQ(p.queue.queueHead, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, c);
  EXPECT_EQ(p.queue.queueTail, c);
  EXPECT_EQ(c->next, nullptr);
  // Queued nodes are released with the queue.
}

TEST(EventPool, NegativeSizeGetsNoNode) {
  Pool p;
  ASSERT_TRUE(p.created);
  EXPECT_EQ(p.Acquire(-1), nullptr);
  EXPECT_EQ(p.queue.eventNodeCount, 0);
}

}  // namespace
}  // namespace velkin
