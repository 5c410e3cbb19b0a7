// Commands against the stand-in service's devices: what they read is what
// the service holds, and what they change shows in later commands.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "tests/support/command_bench.h"

namespace velkin::test {
namespace {

// Copies units up to the first zero, which is left out of the result, and reads at most 260 of
// them. A leading zero gives an empty string.
std::u16string Name(const uint16_t* units) {
  std::u16string s;
  for (int i = 0; i < 260 && units[i] != 0; ++i) s.push_back(static_cast<char16_t>(units[i]));
  return s;
}

TEST(CommandService, DevicesAreListedAndDescribed) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  DeviceInfo list[8];
  // The count goes both ways: it goes in as the number of elements in the array and comes back as
  // the number of devices, here 3 of 8.
  int32_t count = 8;
  ASSERT_EQ(GetDeviceList(list, &count, bench.handle()), VELKIN_OK);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(list[0].deviceId, 1u);
  EXPECT_EQ(list[2].deviceId, kBenchDevice);
  // Compares just the 15 characters of the serial number, so nothing is said about a terminator
  // after them.
  EXPECT_EQ(std::memcmp(list[0].serialNumber, "VLK000000000001", 15), 0);
  EXPECT_EQ(Name(list[1].name), u"Velkin Touch 2");

  DeviceInfo info{};
  info.deviceId = kBenchDevice;
  ASSERT_EQ(GetDeviceInfo(&info, bench.handle()), VELKIN_OK);
  EXPECT_EQ(Name(info.name), u"Velkin Touch 168496141");
  // The value carries the id in its low bits: 168496141 is 0x0A0B0C0D, so 0xBA0B0C0D is expected
  // here.
  EXPECT_EQ(info.value32b, 0xB0000000u | kBenchDevice);

  // The struct still holds the previous answer. After the refusal the id must still be the 99 that
  // was asked for.
  info.deviceId = 99;
  EXPECT_EQ(GetDeviceInfo(&info, bench.handle()), sim::kStatusNoSuchDevice);
  EXPECT_EQ(info.deviceId, 99u);
}

TEST(CommandService, RunControlChangesTheDeviceState) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  DeviceState state{};
  // The id selects the device. The same struct is passed to each step, so the id has to survive
  // every reply.
  state.deviceId = 2;
  const struct {
    const char* name;
    // Pause, stop and start share this signature and return the new state through the struct.
    // Restart takes a bare id, so it is exercised separately below.
    SdkResult (*call)(DeviceState*, SdkUser*);
    uint8_t runState;
  } steps[] = {
      {"pause", PauseTouchDevice, sim::kRunPaused},
      {"stop", StopTouchDevice, sim::kRunStopped},
      {"start", StartTouchDevice, sim::kRunRunning},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_EQ(step.call(&state, bench.handle()), VELKIN_OK);
    EXPECT_EQ(state.runState, step.runState);
    // A fresh struct with only the id set, so a matching run state must come from the service and
    // not from the struct the command filled.
    DeviceState read{};
    read.deviceId = 2;
    ASSERT_EQ(GetDeviceState(&read, bench.handle()), VELKIN_OK);
    EXPECT_EQ(read.runState, step.runState);
  }
  // The loop leaves the device running, so it is stopped first; otherwise the check after the
  // restart would pass even if the restart did nothing.
  ASSERT_EQ(StopTouchDevice(&state, bench.handle()), VELKIN_OK);
  ASSERT_EQ(RestartTouchDevice(2, bench.handle()), VELKIN_OK);
  // Restart hands back no state, so the result is read from the service's own record of the
  // device.
  EXPECT_EQ(bench.service().Device(2)->runState, sim::kRunRunning);
  // Every change was also announced as a device-state notification.
  ASSERT_TRUE(bench.session().events.WaitUntil([&] { return bench.session().events.DeviceStates().size() >= 5; }));
  // Five changes were made: pause, stop, start, stop, restart. Notifications arrive on their own
  // path, so the last one may be inspected only after the wait for five.
  EXPECT_EQ(bench.session().events.DeviceStates().back().runState, sim::kRunRunning);
}

TEST(CommandService, ConfigurationBlocksReadBackWhatWasSet) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  SdkUser* h = bench.handle();
  const uint32_t dev = kBenchDevice;

  // The fields get distinct values, so that a swapped, shifted or truncated field shows up when
  // the block is read back.
  DeviceSettingConfig setting{dev, {9, 8, 7, 6, 5}, 0xDEADBEEFu, 0x1234, 0x5678};
  DeviceTouchConfig touch{};
  touch.deviceId = dev;
  touch.touchByte = 3;
  touch.entryCount = 32;
  for (int i = 0; i < 32; ++i)
    touch.entries[i] = TouchConfigEntry{static_cast<uint8_t>(i), {static_cast<uint16_t>(i), 2, 3, static_cast<uint16_t>(0xF000 + i)}};
  DeviceCalibrationConfig calibration{};
  calibration.deviceId = dev;
  calibration.entryCount = 5;
  // Each entry is tagged with its index in three different arrays. Entry 4, for instance, gets 4,
  // 0x70000004 and 0x5004, which the checks below look for to prove that the last entry arrived in
  // its place.
  for (int i = 0; i < 5; ++i) {
    calibration.entries[i].head[1] = static_cast<uint8_t>(i);
    calibration.entries[i].values[7] = 0x70000000u + static_cast<uint32_t>(i);
    calibration.entries[i].words[5] = static_cast<uint16_t>(0x5000 + i);
  }
  DeviceAdvanceConfig advance{dev, {1, 2, 3}, {0xAAAA, 0x5555}};
  DeviceFunctionConfig function{dev, {0x12, 0x34}};
  // The hardware calls take no length, so the buffers for setting and getting are both sized here
  // to 3872 bytes.
  std::vector<uint8_t> hardware(3872);
  // The pattern runs through all 256 byte values and then repeats: index 0 gives 0x5A, 255 gives
  // 0xA5 and 256 gives 0x5A again. A shift by anything but a multiple of 256 breaks the
  // comparison.
  for (size_t i = 0; i < hardware.size(); ++i) hardware[i] = static_cast<uint8_t>(i ^ 0x5A);

  // All six blocks are written before any is read back, so a block that overwrote another would be
  // noticed.
  ASSERT_EQ(SetDeviceSettingsConfig(&setting, 1, h), VELKIN_OK);
  ASSERT_EQ(SetDeviceTouchConfig(&touch, 1, h), VELKIN_OK);
  ASSERT_EQ(SetDeviceCalibrationConfig(&calibration, 0, h), VELKIN_OK);
  ASSERT_EQ(SetDeviceAdvanceConfig(&advance, 1, h), VELKIN_OK);
  ASSERT_EQ(SetDeviceFunctionConfig(&function, 1, h), VELKIN_OK);
  ASSERT_EQ(SetDeviceHardwareDevConfig(dev, hardware.data(), h), VELKIN_OK);

  DeviceSettingConfig gotSetting{};
  DeviceTouchConfig gotTouch{};
  DeviceCalibrationConfig gotCalibration{};
  DeviceAdvanceConfig gotAdvance{};
  DeviceFunctionConfig gotFunction{};
  // Apart from the id these structs are zero, so the non-zero values checked below can only come
  // from the replies.
  gotSetting.deviceId = gotTouch.deviceId = gotCalibration.deviceId = gotAdvance.deviceId = gotFunction.deviceId = dev;
  std::vector<uint8_t> gotHardware(3872);
  ASSERT_EQ(GetDeviceSettingConfig(&gotSetting, h), VELKIN_OK);
  ASSERT_EQ(GetDeviceTouchConfig(&gotTouch, h), VELKIN_OK);
  ASSERT_EQ(GetDeviceCalibrationConfig(&gotCalibration, h), VELKIN_OK);
  ASSERT_EQ(GetDeviceAdvanceConfig(&gotAdvance, h), VELKIN_OK);
  ASSERT_EQ(GetDeviceFunctionConfig(&gotFunction, h), VELKIN_OK);
  ASSERT_EQ(GetDeviceHardwareDevConfig(dev, gotHardware.data(), h), VELKIN_OK);

  EXPECT_EQ(std::memcmp(gotSetting.settingBytes, setting.settingBytes, 5), 0);
  EXPECT_EQ(gotSetting.settingValue, setting.settingValue);
  EXPECT_EQ(gotSetting.settingWord2, setting.settingWord2);
  EXPECT_EQ(gotTouch.touchByte, 3);
  EXPECT_EQ(gotTouch.entryCount, 32);
  EXPECT_EQ(gotTouch.entries[31].entryByte, 31);
  // The last of the 32 entries, where 0xF000 + 31 is 0xF01F; its high byte shows that the full 16
  // bits travel.
  EXPECT_EQ(gotTouch.entries[31].values[3], 0xF000 + 31);
  EXPECT_EQ(gotCalibration.entryCount, 5);
  EXPECT_EQ(gotCalibration.entries[4].head[1], 4);
  EXPECT_EQ(gotCalibration.entries[4].values[7], 0x70000004u);
  EXPECT_EQ(gotCalibration.entries[4].words[5], 0x5004);
  EXPECT_EQ(gotAdvance.words[0], 0xAAAA);
  EXPECT_EQ(gotAdvance.words[1], 0x5555);
  EXPECT_EQ(gotFunction.bytes[1], 0x34);
  EXPECT_EQ(gotHardware, hardware);

  // Recover restores the factory configuration; apply and fine-tuning reach the device.
  const CalibrationFineTuning tuning{dev, {4, 5, 6}};
  ASSERT_EQ(DeviceCalibrationFineTuning(&tuning, h), VELKIN_OK);
  ASSERT_EQ(ApplyTouchDeviceConfig(dev, h), VELKIN_OK);
  ASSERT_EQ(RecoverTouchDeviceConfig(dev, h), VELKIN_OK);
  // A copy taken after all three commands. It shows that recover resets the configuration but
  // leaves the fine-tuning bytes and the apply count alone.
  const sim::SimDevice device = *bench.service().Device(dev);
  EXPECT_EQ(device.fineTuning, (std::array<uint8_t, 3>{4, 5, 6}));
  EXPECT_EQ(device.configApplied, 1u);
  EXPECT_TRUE(device.config == device.factoryConfig);
  // Reads the block once more through the client, replacing the 0x12 fetched earlier, so the
  // recovery is checked from both sides.
  ASSERT_EQ(GetDeviceFunctionConfig(&gotFunction, h), VELKIN_OK);
  EXPECT_EQ(gotFunction.bytes[0], device.factoryConfig.function[0]);
}

TEST(CommandService, RecordingStartsCancelsAndFinishesWithItsFileName) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  SdkUser* h = bench.handle();
  uint16_t text[255];
  // A marker value: if it is still there after the refused finish, the failed command wrote
  // nothing to the caller's buffer.
  std::fill(std::begin(text), std::end(text), 0xEEEE);
  EXPECT_EQ(CancelTouchDeviceRecord(1, h), sim::kStatusNotRecording);
  EXPECT_EQ(FinishTouchDeviceRecord(1, text, h), sim::kStatusNotRecording);
  EXPECT_EQ(text[0], 0xEEEE);
  ASSERT_EQ(StartTouchDeviceRecord(1, h), VELKIN_OK);
  // A second start is refused while a recording runs. The cancel that follows must end that
  // recording, or the next start would be refused too.
  EXPECT_EQ(StartTouchDeviceRecord(1, h), sim::kStatusBusy);
  ASSERT_EQ(CancelTouchDeviceRecord(1, h), VELKIN_OK);
  ASSERT_EQ(StartTouchDeviceRecord(1, h), VELKIN_OK);
  ASSERT_EQ(FinishTouchDeviceRecord(1, text, h), VELKIN_OK);
  EXPECT_EQ(Name(text), u"rec_VLK000000000001_1.vtr");
  // Two recordings were started, but the cancelled one does not count as finished.
  EXPECT_EQ(bench.service().Device(1)->recordingsFinished, 1u);
}

// GetDeviceProcess reports the progress of an upload, and of the SSP
// initialisation, while the long command waits on another thread.
TEST(CommandService, ProgressOfUploadAndSspIsPolledWhileTheyRun) {
  sim::DeviceServiceOptions options;
  // Both durations are long against the 20 ms pause between polls, which leaves room for the three
  // or more samples required below.
  options.uploadMs = 600;
  options.sspMs = 1200;
  CommandBench bench(options);
  ASSERT_TRUE(bench.ready());

  // Runs the long command on a thread and polls from the moment the service has it.
  auto pollWhile = [&](uint8_t commandId, const std::function<SdkResult()>& longCommand, std::vector<uint8_t>* seen,
                       std::vector<uint8_t>* runStates) {
    std::atomic<bool> done{false};
    SdkResult result = -1;
    // Taken before the thread starts, so the wait below considers requests logged from here on and
    // cannot miss the new one, however fast it arrives.
    const size_t logged = bench.service().RequestCount();
    std::thread worker([&] {
      // The result is stored before the flag is raised, and the caller reads it only after the
      // join, so the plain variable needs no lock.
      result = longCommand();
      done.store(true);
    });
    EXPECT_TRUE(bench.service()
                    .WaitForRequest([&](const sim::LoggedRequest& r) { return r.commandId == commandId; }, kWaitMs,
                                    logged)
                    .has_value());
    while (!done.load()) {
      uint8_t process = 0xEE;
      // Polls that fail are skipped and leave no sample, so the 0xEE preset never enters the list
      // by way of a failed call.
      if (GetDeviceProcess(1, &process, bench.handle()) == VELKIN_OK) seen->push_back(process);
      DeviceState state{};
      state.deviceId = 1;
      if (runStates != nullptr && GetDeviceState(&state, bench.handle()) == VELKIN_OK)
        runStates->push_back(state.runState);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    worker.join();
    return result;
  };

  const std::vector<uint8_t> file(3000, 7);
  std::vector<uint8_t> seen;
  EXPECT_EQ(pollWhile(57, [&] { return SetDeviceTouchSystemFile(1, file.data(), 3000, bench.handle()); }, &seen, nullptr),
            VELKIN_OK);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // A first sample below 50 shows that polling began during the upload and not near its end.
  EXPECT_LT(seen.front(), 50);
  uint8_t process = 0;
  // The upload is over by now, and its progress still reads 100 afterwards.
  ASSERT_EQ(GetDeviceProcess(1, &process, bench.handle()), VELKIN_OK);
  EXPECT_EQ(process, 100);
  EXPECT_EQ(bench.service().Device(1)->touchSystemFile, file);

  // The samples of the upload must go first: its high values ahead of the low ones of the new run
  // would break the sorted check.
  seen.clear();
  std::vector<uint8_t> runStates;
  EXPECT_EQ(pollWhile(60, [&] { return InitDeviceSSP(1, bench.handle()); }, &seen, &runStates), VELKIN_OK);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(runStates.front(), sim::kRunInitialising);
  EXPECT_EQ(bench.service().Device(1)->sspRuns, 1u);
  EXPECT_EQ(bench.service().Device(1)->runState, sim::kRunRunning);
}

// The session takes the new identity before the request goes out: the
// service learns it, and the next hello announces it even when the command fails.
TEST(CommandService, ClientSettingsReachTheServiceAndTheNextHelloEvenOnFailure) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  const ClientSettings first = MakeSettings(u"First Name", 3, 4);
  ASSERT_EQ(SetClientSettings(&first, bench.handle()), VELKIN_OK);
  const auto client = bench.engine().LatestClient();
  ASSERT_TRUE(client.has_value());
  // The engine supplies the id of the latest client, and the service is asked under that id which
  // identity it holds.
  const auto identity = bench.service().ClientSettingsOf(client->id);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->name, u"First Name");
  EXPECT_EQ(identity->flag1, 3);
  EXPECT_EQ(identity->flag2, 4);

  // A name with no terminator within its 64 units is cut to 63 units.
  ClientSettings failing{};
  for (int i = 0; i < 64; ++i) failing.clientName[i] = static_cast<uint16_t>(u'a' + i % 26);
  failing.clientFlag1 = 0x77;
  failing.clientFlag2 = 0x88;
  sim::ReplyFault refused;
  refused.status = 9;
  // Makes the service answer command 20 with status 9, which the call must return unchanged.
  bench.service().AddFault(20, refused);
  EXPECT_EQ(SetClientSettings(&failing, bench.handle()), 9);

  // Counted before the bye, so that the hello found is the one sent in answer to it and not an
  // earlier one.
  const size_t logged = bench.engine().Received().size();
  bench.engine().SendServiceBye();
  const auto hello = WaitForHello(bench.engine(), logged);
  ASSERT_TRUE(hello.has_value());
  EXPECT_EQ(hello->bytes[6], 'a');
  // The name starts at byte 6 with two bytes per unit, low byte first. Unit 62, the last one kept,
  // is at byte 130 and holds 'k', since 62 % 26 is 10. Unit 63 at byte 132 is the terminator, and
  // the flags follow at 134 and 135.
  EXPECT_EQ(hello->bytes[6 + 2 * 62], static_cast<uint8_t>('a' + 62 % 26));
  EXPECT_EQ(hello->bytes[6 + 2 * 63], 0);
  EXPECT_EQ(hello->bytes[134], 0x77);
  EXPECT_EQ(hello->bytes[135], 0x88);
}

// Devices plugged in and removed by the service reach the callbacks and the list.
TEST(CommandService, PluggedAndRemovedDevicesAreNotifiedAndListed) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  EventRecorder& events = bench.session().events;
  ASSERT_TRUE(bench.service().UnplugDevice(2));
  // The device is already gone, so a second removal reports false; the count of two events below
  // shows that it announces nothing either.
  EXPECT_FALSE(bench.service().UnplugDevice(2));
  ASSERT_TRUE(bench.service().PlugDevice(7));
  ASSERT_TRUE(events.WaitUntil([&] { return events.Plugins().size() == 2; }));
  EXPECT_EQ(events.Plugins()[0].plugged, 0);
  EXPECT_EQ(events.Plugins()[0].info.deviceId, 2u);
  EXPECT_EQ(events.Plugins()[1].plugged, 1);
  EXPECT_EQ(Name(events.Plugins()[1].info.name), u"Velkin Touch 7");

  DeviceInfo list[8];
  int32_t count = 8;
  ASSERT_EQ(GetDeviceList(list, &count, bench.handle()), VELKIN_OK);
  ASSERT_EQ(count, 3);
  // Device 2 has left the list and the others moved up. Device 7 stands after the much larger
  // bench id, so the list is not sorted by id.
  EXPECT_EQ(list[1].deviceId, kBenchDevice);
  EXPECT_EQ(list[2].deviceId, 7u);

  // A removed device comes back as it was.
  ASSERT_TRUE(bench.service().UpdateDevice(1, [](sim::SimDevice& d) { d.name = u"Renamed"; }));
  ASSERT_TRUE(bench.service().UnplugDevice(1));
  ASSERT_TRUE(bench.service().PlugDevice(1));
  // The removal and the return add events 3 and 4, so index 3 is the return, and it must carry the
  // changed name.
  ASSERT_TRUE(events.WaitUntil([&] { return events.Plugins().size() == 4; }));
  EXPECT_EQ(Name(events.Plugins()[3].info.name), u"Renamed");
}

// The service's command table knows each export's command id by the
// export's name, gives the four long-running commands their own reply kinds,
// and knows no other command.
TEST(CommandService, TheServiceCommandTableMatchesTheExports) {
  size_t known = 0;
  // The counter is an int because a uint8_t could never exceed 255 and the loop would not end.
  // Each id that has a name adds 1.
  for (int id = 0; id <= 255; ++id) known += sim::DeviceService::CommandName(static_cast<uint8_t>(id)) != nullptr;
  EXPECT_EQ(known, AllCommands().size());
  for (const CommandCall& c : AllCommands()) {
    SCOPED_TRACE(c.name);
    const char* name = sim::DeviceService::CommandName(c.id);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.name);
    // The four long-running commands have consecutive ids, so a range check finds them. Their
    // reply kind equals their command id, while the others share the general one.
    const bool ownKind = c.id >= sim::kSetDeviceTouchSystemFile && c.id <= sim::kInitDeviceSSP;
    EXPECT_EQ(sim::DeviceService::ReplyKindOf(c.id), ownKind ? c.id : sim::kGeneralReply);
  }
}

}  // namespace
}  // namespace velkin::test
