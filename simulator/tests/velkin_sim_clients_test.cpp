// velkin-sim serves several clients at once, each on a link of its own.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_client.h"
#include "tests/support/sim_process.h"

namespace {

using velkin::test::SimClient;
using velkin::test::SimProcess;

constexpr uint32_t kWaitMs = 10000;

TEST(VelkinSim, TwoClientsAtOnceBothGetFramesAndAnswers) {
  SimProcess sim(VELKIN_SIM_PROGRAM);
  std::string error;
  ASSERT_TRUE(sim.Start({"--port", "0", "--rate", "50", "--devices", "3", "--fingers", "2"}, &error)) << error;
  auto first = std::make_unique<SimClient>(sim.Port(), "first");
  // No two live sessions of one process share a session id (the library
  // keeps them in one table), however close together they start.
  SimClient second(sim.Port(), "second");
  ASSERT_TRUE(first->WaitForLink(true, kWaitMs));
  ASSERT_TRUE(second.WaitForLink(true, kWaitMs));

  ASSERT_TRUE(first->WaitFor([&] { return first->framesLocked().size() >= 20; }, kWaitMs));
  ASSERT_TRUE(second.WaitFor([&] { return second.framesLocked().size() >= 20; }, kWaitMs));
  for (SimClient* c : {first.get(), &second}) {
    // Commands from both, side by side.
    std::vector<DeviceInfo> list(8);
    int32_t count = 8;
    EXPECT_EQ(GetDeviceList(list.data(), &count, c->Handle()), VELKIN_OK);
    EXPECT_EQ(count, 3);
    for (const auto& f : c->Frames()) {
      EXPECT_EQ(f.deviceId, 1u);
      EXPECT_EQ(f.touches.size(), 2u);
    }
  }
  // Both see the same scene: the frames carry the same frame numbers' touches.
  const auto a = first->Frames();
  const auto b = second.Frames();
  EXPECT_EQ(a.back().touches.front().id, b.back().touches.front().id);

  // One client leaves; the other's link and frames go on.
  const size_t before = second.FrameCount();
  first.reset();
  EXPECT_TRUE(second.WaitFor([&] { return second.framesLocked().size() >= before + 20; }, kWaitMs));
  EXPECT_EQ(second.LinkChanges(), (std::vector<int32_t>{1}));
  EXPECT_NE(sim.Stdout().find("listening on"), std::string::npos);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  EXPECT_NE(sim.Stdout().find("saying goodbye to 1 client(s)"), std::string::npos) << sim.Stdout();
}

}  // namespace
