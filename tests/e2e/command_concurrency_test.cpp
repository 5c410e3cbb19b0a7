// Commands on several threads of one session: replies of one kind never reach
// a command of another, commands of one kind take turns, and commands of
// different kinds run side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/command_bench.h"

namespace velkin::test {
namespace {

// An upload that fails while another thread polls GetDeviceProcess: the
// poll's ';' reply lands right behind the upload's '9' reply, before the
// upload has read it. The upload must still report its own status.
TEST(CommandConcurrency, UploadStatusSurvivesProcessRepliesAroundIt) {
  sim::DeviceServiceOptions options = CommandBench::FastOptions();
  options.uploadMs = 5;
  CommandBench bench(options);
  ASSERT_TRUE(bench.ready());
  constexpr int kUploads = 40;
  constexpr int32_t kUploadFailed = 77;
  sim::ReplyFault failing;
  failing.status = kUploadFailed;
  failing.followUps = {sim::DeviceService::ReplyMessage(';', 0, {50})};
  failing.times = 0;  // every upload
  bench.service().AddFault(57, failing);

  std::atomic<bool> done{false};
  std::atomic<int> polls{0};
  std::atomic<int> badPolls{0};
  std::thread poller([&] {
    while (!done.load()) {
      uint8_t process = 0xEE;
      const SdkResult r = GetDeviceProcess(kBenchDevice, &process, bench.handle());
      if (r != VELKIN_OK || process > 100) badPolls.fetch_add(1);
      polls.fetch_add(1);
    }
  });
  const uint8_t file[64] = {1, 2, 3};
  int wrong = 0;
  for (int i = 0; i < kUploads; ++i) {
    const SdkResult r = SetDeviceTouchSystemFile(kBenchDevice, file, sizeof file, bench.handle());
    if (r != kUploadFailed) ++wrong;
  }
  done.store(true);
  poller.join();
  EXPECT_EQ(wrong, 0) << "uploads reported another command's status";
  EXPECT_EQ(badPolls.load(), 0);
  EXPECT_GT(polls.load(), kUploads);
}

// Two threads that call general commands at once: each gets its own reply.
TEST(CommandConcurrency, GeneralCommandsOnTwoThreadsEachGetTheirOwnReply) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  bench.service().SetDeviceState(1, sim::kRunPaused, 0, 0, 0x1111);
  // Slow replies widen the window in which both requests are outstanding.
  sim::ReplyFault slow;
  slow.delayMs = 2;
  slow.times = 0;
  bench.service().AddFault(2, slow);
  bench.service().AddFault(3, slow);

  constexpr int kRounds = 100;
  std::atomic<int> stateFailures{0};
  std::atomic<int> infoFailures{0};
  std::thread states([&] {
    for (int i = 0; i < kRounds; ++i) {
      DeviceState s{};
      s.deviceId = 1;
      if (GetDeviceState(&s, bench.handle()) != VELKIN_OK || s.stateValue != 0x1111 || s.runState != sim::kRunPaused)
        stateFailures.fetch_add(1);
    }
  });
  std::thread infos([&] {
    for (int i = 0; i < kRounds; ++i) {
      DeviceInfo info{};
      info.deviceId = 2;
      if (GetDeviceInfo(&info, bench.handle()) != VELKIN_OK || info.deviceId != 2 || info.name[13] != u'2')
        infoFailures.fetch_add(1);
    }
  });
  states.join();
  infos.join();
  EXPECT_EQ(stateFailures.load(), 0);
  EXPECT_EQ(infoFailures.load(), 0);
}

// A general command waiting while another thread starts uploads (which
// advance the request sequence) still gets its reply.
TEST(CommandConcurrency, GeneralCommandsRunDuringUploadsOfAnotherThread) {
  sim::DeviceServiceOptions options = CommandBench::FastOptions();
  options.uploadMs = 3;
  CommandBench bench(options);
  ASSERT_TRUE(bench.ready());
  sim::ReplyFault slow;
  slow.delayMs = 15;
  slow.times = 0;
  bench.service().AddFault(3, slow);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> rounds{0};
  std::thread states([&] {
    while (!done.load()) {
      DeviceState s{};
      s.deviceId = 2;
      if (GetDeviceState(&s, bench.handle()) != VELKIN_OK) failures.fetch_add(1);
      rounds.fetch_add(1);
    }
  });
  const uint8_t file[32] = {};
  int uploadFailures = 0;
  for (int i = 0; i < 40; ++i)
    if (SetDeviceScanPatternFile(2, file, sizeof file, bench.handle()) != VELKIN_OK) ++uploadFailures;
  done.store(true);
  states.join();
  EXPECT_EQ(uploadFailures, 0);
  EXPECT_EQ(failures.load(), 0) << "of " << rounds.load() << " state commands";
  EXPECT_GT(rounds.load(), 5);
}

// A callback may call commands: replies never need the dispatcher thread.
TEST(CommandConcurrency, CommandsFromInsideACallback) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  std::atomic<int> result{-1};
  std::atomic<uint32_t> id{0};
  bench.session().events.SetDeviceStateHook([&](const DeviceState& s) {
    DeviceInfo info{};
    info.deviceId = s.deviceId;
    result.store(GetDeviceInfo(&info, bench.handle()));
    id.store(info.deviceId);
  });
  ASSERT_TRUE(bench.service().SetDeviceState(kBenchDevice, sim::kRunPaused));
  ASSERT_TRUE(bench.session().events.WaitUntil([&] { return !bench.session().events.DeviceStates().empty(); }));
  EXPECT_EQ(result.load(), VELKIN_OK);
  EXPECT_EQ(id.load(), kBenchDevice);
}

}  // namespace
}  // namespace velkin::test
