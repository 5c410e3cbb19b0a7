// The platform's auto-reset event: a signal is kept until one wait takes it,
// a reset drops it, and a wake is never lost between two threads that hand
// the turn to each other.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "velkin/platform/platform.h"

namespace velkin::platform {
namespace {

struct Events {
  Events() : a(EventCreate()), b(EventCreate()) {}
  ~Events() {
    EventDestroy(a);
    EventDestroy(b);
  }
  Event* a;
  Event* b;
};

TEST(PlatformEvent, ASignalIsKeptForOneWaitAndAResetDropsIt) {
  Events e;
  ASSERT_NE(e.a, nullptr);
  EXPECT_FALSE(EventWait(e.a, 0));
  EventSignal(e.a);
  EventSignal(e.a);  // signalling a set event changes nothing
  EXPECT_TRUE(EventWait(e.a, 0));
  EXPECT_FALSE(EventWait(e.a, 0)) << "taken by the first wait";
  EventSignal(e.a);
  EventReset(e.a);
  const uint64_t start = MillisecondClock();
  EXPECT_FALSE(EventWait(e.a, 30));
  // Not a timing bound (a busy machine only makes it longer): a deadline
  // computed wrong would end the wait at once. Some platforms' timers are
  // coarse, hence the margin.
  EXPECT_GE(MillisecondClock() - start, 20u) << "a timed wait lasts about its time";
}

// Two threads pass the turn back and forth, each waiting for its own event
// and signalling the other's; a lost wake ends a wait by its (wide) timeout.
TEST(PlatformEvent, NoWakeIsLostBetweenTwoThreads) {
  Events e;
  ASSERT_NE(e.a, nullptr);
  ASSERT_NE(e.b, nullptr);
  constexpr int kRounds = 2000;
  std::atomic<int> missed{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (!EventWait(e.a, 10000)) missed.fetch_add(1);
      EventSignal(e.b);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    EventSignal(e.a);
    if (!EventWait(e.b, 10000)) missed.fetch_add(1);
  }
  other.join();
  EXPECT_EQ(missed.load(), 0);
  EXPECT_FALSE(EventWait(e.a, 0));
  EXPECT_FALSE(EventWait(e.b, 0));
}

}  // namespace
}  // namespace velkin::platform
