// The event pool, the dispatcher thread and the callback registrations.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/support/session_fixture.h"

namespace velkin {
namespace {

using namespace std::chrono_literals;
using test::Session;

using test::Quiet;

// Blocks the dispatcher thread inside a callback until Release().
class Gate {
 public:
  void Block() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool WaitEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(test::kWaitMs), [&] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// A session whose link the test brings up itself, so that hooks are in place
// before the first callback.
struct ManualLink {
  std::unique_ptr<sim::ServiceEngine> engine;
  std::unique_ptr<Session> session;
  sim::ClientLink client;

  bool Open() {
    sim::EngineOptions o = Quiet();
    o.autoWelcome = false;
    engine = test::StartEngine(o);
    if (!engine) return false;
    session = std::make_unique<Session>(*engine);
    const auto hello = test::WaitForHello(*engine);
    if (!hello) return false;
    client.peer = hello->from;
    client.sessionId = hello->bytes[4];
    return true;
  }
};

// A callback blocks while 70 further events are posted: the pool holds 64
// nodes, the blocked one among them, so exactly the first 63 of the 70 are
// delivered, in order, once it returns.
TEST(EventQueue, BlockedCallbackAnd70MoreEventsDeliversTheFirst63InOrder) {
  auto engine = test::StartEngine(Quiet());
  ASSERT_TRUE(engine);
  Session s(*engine);
  ASSERT_TRUE(s.events.WaitForLink(1));
  const auto client = test::WaitForClient(*engine);
  ASSERT_TRUE(client);

  Gate gate;
  s.events.SetDeviceStateHook([&](const DeviceState& st) {
    if (st.deviceId == 0) gate.Block();
  });
  engine->SendMessage(0, test::DeviceStateMessage(0), client->peer);
  ASSERT_TRUE(gate.WaitEntered());
  for (uint32_t i = 1; i <= 70; ++i) engine->SendMessage(0, test::DeviceStateMessage(i), client->peer);
  ASSERT_TRUE(test::SyncWithReceiver(*engine, *client));  // all 70 were posted (or dropped)
  gate.Release();

  ASSERT_TRUE(s.events.WaitUntil([&] { return s.events.DeviceStates().size() >= 64; }));
  std::this_thread::sleep_for(300ms);
  const auto states = s.events.DeviceStates();
  ASSERT_EQ(states.size(), 64u);
  for (uint32_t i = 0; i < 64; ++i) {
    EXPECT_EQ(states[i].deviceId, i);
    EXPECT_EQ(states[i].stateValue, static_cast<uint16_t>(i * 3));  // payloads are not mixed up
  }

  // The pool is whole again: the next event is delivered at once.
  engine->SendMessage(0, test::DeviceStateMessage(100), client->peer);
  ASSERT_TRUE(s.events.WaitUntil([&] { return s.events.DeviceStates().size() == 65; }));
}

// Link events share the pool: a link-down posted while all nodes are taken is
// lost like any other event.
TEST(EventQueue, LinkEventsAreDroppedWhenThePoolIsFull) {
  ManualLink link;
  ASSERT_TRUE(link.Open());
  auto& engine = link.engine;
  auto& s = *link.session;
  const auto* client = &link.client;

  Gate gate;
  std::atomic<int> calls{0};
  s.events.SetLinkHook([&](int32_t) {
    if (calls++ == 0) gate.Block();
  });
  engine->SendWelcome(client->peer);
  ASSERT_TRUE(gate.WaitEntered());  // the first link-up
  for (int i = 0; i < 35; ++i) {   // 70 events: down, up, down, up, ...
    engine->SendServiceBye(client->peer);
    engine->SendWelcome(client->peer);
  }
  ASSERT_TRUE(test::SyncWithReceiver(*engine, *client));
  gate.Release();

  ASSERT_TRUE(s.events.WaitForLink(64));
  std::this_thread::sleep_for(300ms);
  const auto states = s.events.LinkStates();
  ASSERT_EQ(states.size(), 64u);
  for (size_t i = 0; i < states.size(); ++i) EXPECT_EQ(states[i], i % 2 == 0 ? 1 : 0) << "event " << i;
}

// FreeSdkUser with events queued: it waits for the callback that runs, then
// discards the rest - no further callback, not even a link-down.
TEST(EventQueue, FreeSdkUserDiscardsQueuedEventsAndWaitsForTheRunningCallback) {
  ManualLink link;
  ASSERT_TRUE(link.Open());
  auto& engine = link.engine;
  auto& s = *link.session;
  const auto* client = &link.client;

  Gate gate;
  std::atomic<bool> callbackDone{false};
  s.events.SetLinkHook([&](int32_t) {
    gate.Block();
    std::this_thread::sleep_for(50ms);
    callbackDone.store(true);
  });
  engine->SendWelcome(client->peer);
  ASSERT_TRUE(gate.WaitEntered());
  for (int i = 0; i < 5; ++i) {
    engine->SendServiceBye(client->peer);
    engine->SendWelcome(client->peer);
  }
  for (uint32_t i = 0; i < 5; ++i) engine->SendMessage(0, test::DeviceStateMessage(i), client->peer);
  ASSERT_TRUE(test::SyncWithReceiver(*engine, *client));

  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    gate.Release();
  });
  const uint64_t start = test::NowMs();
  s.Free();
  const uint64_t took = test::NowMs() - start;
  EXPECT_TRUE(callbackDone.load()) << "FreeSdkUser returned while the callback was still running";
  releaser.join();
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 4000u);

  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(s.events.LinkStates().size(), 1u);
  EXPECT_TRUE(s.events.DeviceStates().empty());
}

TEST(Registration, NullHandleGives2) {
  EXPECT_EQ(SetOnConnectStateChangePro(&test::EventRecorder::OnLink, nullptr, nullptr), VELKIN_NULL_HANDLE);
  EXPECT_EQ(SetOnDevicePluginChangePro(&test::EventRecorder::OnPlugin, nullptr, nullptr), VELKIN_NULL_HANDLE);
  EXPECT_EQ(SetOnDeviceStateChangePro(&test::EventRecorder::OnDeviceState, nullptr, nullptr), VELKIN_NULL_HANDLE);
  EXPECT_EQ(SetOnRecvTouchPointFramePro(&test::EventRecorder::OnFrame, nullptr, nullptr), VELKIN_NULL_HANDLE);
}

// A null function stops the calls; its events are still consumed, not kept
// for a later registration.
TEST(Registration, NullFunctionStopsCallsAndEventsAreStillConsumed) {
  auto engine = test::StartEngine(Quiet());
  ASSERT_TRUE(engine);
  Session s(*engine, nullptr, /*attach=*/false);
  test::EventRecorder& r = s.events;
  ASSERT_EQ(SetOnConnectStateChangePro(&test::EventRecorder::OnLink, &r, s.handle()), VELKIN_OK);
  ASSERT_EQ(SetOnDeviceStateChangePro(&test::EventRecorder::OnDeviceState, &r, s.handle()), VELKIN_OK);
  ASSERT_TRUE(r.WaitForLink(1));
  const auto client = test::WaitForClient(*engine);
  ASSERT_TRUE(client);

  ASSERT_EQ(SetOnConnectStateChangePro(nullptr, &r, s.handle()), VELKIN_OK);
  ASSERT_EQ(SetOnDeviceStateChangePro(nullptr, &r, s.handle()), VELKIN_OK);
  for (int i = 0; i < 3; ++i) {
    engine->SendServiceBye(client->peer);
    engine->SendWelcome(client->peer);
    engine->SendMessage(0, test::DeviceStateMessage(static_cast<uint32_t>(i)), client->peer);
  }
  ASSERT_TRUE(test::SyncWithReceiver(*engine, *client));
  std::this_thread::sleep_for(300ms);

  ASSERT_EQ(SetOnConnectStateChangePro(&test::EventRecorder::OnLink, &r, s.handle()), VELKIN_OK);
  ASSERT_EQ(SetOnDeviceStateChangePro(&test::EventRecorder::OnDeviceState, &r, s.handle()), VELKIN_OK);
  engine->SendMessage(0, test::DeviceStateMessage(42), client->peer);
  engine->SendServiceBye(client->peer);
  ASSERT_TRUE(r.WaitForLink(2));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(r.LinkStates(), (std::vector<int32_t>{1, 0}));
  const auto states = r.DeviceStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].deviceId, 42u);
}

// Re-registering while events are delivered: every call pairs a function
// with the user value registered together with it.
struct Pairing {
  std::atomic<int> callsA{0}, callsB{0}, mismatches{0};
};
Pairing gPairing;
int gUserA, gUserB;
void CallbackA(DeviceState*, void* user) {
  ++gPairing.callsA;
  if (user != &gUserA) ++gPairing.mismatches;
}
void CallbackB(DeviceState*, void* user) {
  ++gPairing.callsB;
  if (user != &gUserB) ++gPairing.mismatches;
}

TEST(Registration, FunctionAndUserValueAreReplacedAsAPair) {
  auto engine = test::StartEngine(Quiet());
  ASSERT_TRUE(engine);
  Session s(*engine, nullptr, /*attach=*/false);
  ASSERT_TRUE(engine->WaitForClientUp(test::kWaitMs));
  const auto client = test::WaitForClient(*engine);
  ASSERT_TRUE(client);

  std::atomic<bool> stop{false};
  std::thread registrar([&] {
    while (!stop.load()) {
      SetOnDeviceStateChangePro(CallbackA, &gUserA, s.handle());
      SetOnDeviceStateChangePro(CallbackB, &gUserB, s.handle());
    }
  });
  const uint64_t start = test::NowMs();
  uint32_t n = 0;
  while (test::NowMs() - start < 1500) {
    for (int i = 0; i < 20; ++i) engine->SendMessage(0, test::DeviceStateMessage(n++), client->peer);
    std::this_thread::sleep_for(2ms);
  }
  stop.store(true);
  registrar.join();
  ASSERT_TRUE(test::SyncWithReceiver(*engine, *client));
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(gPairing.callsA.load(), 0);
  EXPECT_GT(gPairing.callsB.load(), 0);
  EXPECT_EQ(gPairing.mismatches.load(), 0);
}

}  // namespace
}  // namespace velkin
