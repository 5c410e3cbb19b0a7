// What runs with the link lock released: the shortcut sink, and the receiver's
// work between two fragments of an upload that the link paces out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "simulator/engine/message_builders.h"
#include "simulator/engine/transfer_module.h"
#include "tests/support/command_bench.h"

namespace velkin::test {
namespace {

const bool kNoDisplay = [] {
#if !defined(_WIN32)
  unsetenv("DISPLAY");  // the platform's own shortcut operations stay away from any desktop
#endif
  return true;
}();

VelkinStatistics Stats(SdkUser* session) {
  VelkinStatistics s{};
  s.size = sizeof s;
  GetSessionStatistics(&s, session);
  return s;
}

struct SinkProbe {
  SdkUser* session = nullptr;
  std::atomic<int> calls{0};
  std::atomic<bool> lockFree{false};
  std::atomic<uint64_t> sentAtCall{0};
  std::atomic<uint64_t> completedAtCall{0};

  static void OnBroadcast(uint32_t, uintptr_t, intptr_t, void* self) {
    auto* p = static_cast<SinkProbe*>(self);
    const VelkinStatistics s = Stats(p->session);
    p->sentAtCall = s.datagramsSent;
    p->completedAtCall = s.largeSentCompleted;
    // Another thread can change the sink (which takes the link lock) while
    // this one runs: the sink runs with the lock released.
    auto other = std::async(std::launch::async, [p] {
      return SetShortcutSinkPro(nullptr, &SinkProbe::OnBroadcast, p, p->session);
    });
    p->lockFree = other.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    ++p->calls;
  }
};

TEST(LinkLock, ShortcutSinkRunsWithTheLinkLockReleased) {
  auto engine = StartEngine(Quiet());
  ASSERT_TRUE(engine);
  Session s(*engine);
  ASSERT_TRUE(s.events.WaitForLink(1));
  SinkProbe probe;
  probe.session = s.handle();
  ASSERT_EQ(SetShortcutSinkPro(nullptr, &SinkProbe::OnBroadcast, &probe, s.handle()), VELKIN_OK);
  engine->SendMessage(0, sim::BuildShortcutBroadcastMessage(7));
  ASSERT_TRUE(s.events.WaitUntil([&] { return probe.calls.load() == 1; }));
  EXPECT_TRUE(probe.lockFree.load()) << "the link lock was held while the sink ran";
}

// A shortcut message sent while the library paces out the largest upload is
// handled between two of its fragments, not after the last: when the sink
// runs, fragments of the upload are still to go.
TEST(LinkLock, ReceiverHandsOverBetweenTheFragmentsOfAnUpload) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  sim::TransferModule::Install(bench.engine());
  SinkProbe probe;
  probe.session = bench.handle();
  ASSERT_EQ(SetShortcutSinkPro(nullptr, &SinkProbe::OnBroadcast, &probe, bench.handle()), VELKIN_OK);

  const std::vector<uint8_t> file(VELKIN_MAX_UPLOAD_BYTES, 0x61);
  const uint64_t sentBefore = Stats(bench.handle()).datagramsSent;
  auto upload = std::async(std::launch::async, [&] {
    return SetDeviceTouchSystemFile(1, file.data(), VELKIN_MAX_UPLOAD_BYTES, bench.handle());
  });
  // Once the fifth fragment has arrived, the service sends the shortcut.
  ASSERT_TRUE(bench.engine().WaitForReceived(
      [](const sim::ReceivedDatagram& d) { return d.bytes.size() > 4 && d.bytes[0] == 3 && d.bytes[3] == 4; },
      kWaitMs));
  bench.engine().SendMessage(0, sim::BuildShortcutBroadcastMessage(9));
  ASSERT_EQ(upload.get(), VELKIN_OK);
  ASSERT_TRUE(bench.session().events.WaitUntil([&] { return probe.calls.load() >= 1; }));

  EXPECT_EQ(probe.completedAtCall.load(), 0u) << "the upload was already acknowledged";
  // The announce and 255 fragments at least went out for the upload (the
  // query too, unless the service's acknowledgement came first).
  const uint64_t sentByUpload = Stats(bench.handle()).datagramsSent - sentBefore;
  ASSERT_GE(sentByUpload, 256u);
  EXPECT_LT(probe.sentAtCall.load() - sentBefore, 256u) << "the shortcut waited for the whole fragment pass";
}

}  // namespace
}  // namespace velkin::test
