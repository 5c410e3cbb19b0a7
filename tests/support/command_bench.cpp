#include "tests/support/command_bench.h"

#include <gtest/gtest.h>

#include <cstring>

namespace velkin::test {

sim::DeviceServiceOptions CommandBench::FastOptions() {
  sim::DeviceServiceOptions o;
  o.uploadMs = 20;
  o.sspMs = 50;
  return o;
}

CommandBench::CommandBench(sim::DeviceServiceOptions options, bool welcome) {
  sim::EngineOptions engineOptions;
  engineOptions.autoWelcome = welcome;
  engine_ = StartEngine(engineOptions);
  if (engine_ == nullptr) return;
  service_ = sim::DeviceService::Install(*engine_, options);
  service_->AddDevice(sim::DeviceService::MakeDevice(1));
  service_->AddDevice(sim::DeviceService::MakeDevice(2));
  service_->AddDevice(sim::DeviceService::MakeDevice(kBenchDevice));
  session_ = std::make_unique<Session>(*engine_);
  if (!welcome) {
    ready_ = session_->handle() != nullptr;
    return;
  }
  ready_ = WaitForLinkUp();
  EXPECT_TRUE(ready_) << "the link did not come up: the service logged " << engine_->Received().size()
                      << " datagrams, " << ReceivedMatching(*engine_, IsHello).size() << " hellos, "
                      << engine_->ClientsUp() << " clients up";
}

bool CommandBench::WaitForLinkUp(uint32_t timeoutMs) const {
  // GetServiceInfo answers 5 until the link is up. (The connect-state callback
  // may come before the recorder is attached.)
  return session_->events.WaitUntil(
      [&] {
        ServiceInfo info{};
        return GetServiceInfo(&info, handle()) == VELKIN_OK;
      },
      timeoutMs);
}

std::optional<sim::LoggedRequest> CommandBench::RequestAt(size_t index, uint32_t timeoutMs) const {
  return service_->WaitForRequest([](const sim::LoggedRequest&) { return true; }, timeoutMs, index);
}

std::vector<uint8_t> Request(uint8_t commandId, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> m{'6', commandId, 0, 0, 0, 0};
  sim::AppendLe32(m, static_cast<uint32_t>(body.size()));
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

std::vector<uint8_t> IdBody(uint32_t deviceId) {
  std::vector<uint8_t> b;
  sim::AppendLe32(b, deviceId);
  return b;
}

std::vector<uint8_t> DeviceRecord(uint32_t deviceId, const std::u16string& name, std::optional<int32_t> nameLength) {
  sim::SimDevice d = sim::DeviceService::MakeDevice(deviceId);
  d.name = name;
  std::vector<uint8_t> r = sim::DeviceService::EncodeDeviceRecord(d);
  if (nameLength) sim::PutLe32(r, 70, static_cast<uint32_t>(*nameLength));
  return r;
}

sim::ReplyFault PayloadFault(std::vector<uint8_t> payload) {
  sim::ReplyFault f;
  f.status = 0;
  f.payload = std::move(payload);
  return f;
}

CommandOutputs::CommandOutputs() {
  std::memset(static_cast<void*>(this), 0xEE, sizeof *this);
  for (DeviceInfo& d : list) d.deviceId = kBenchDevice;
  info.deviceId = state.deviceId = setting.deviceId = touch.deviceId = calibration.deviceId = kBenchDevice;
  advance.deviceId = function.deviceId = tuning.deviceId = kBenchDevice;
  touch.entryCount = 2;
  calibration.entryCount = 3;
  client.clientName[10] = 0;
  count = 3;
  size = 16;
}

bool CommandOutputs::operator==(const CommandOutputs& other) const {
  return std::memcmp(static_cast<const void*>(this), static_cast<const void*>(&other), sizeof *this) == 0;
}

const std::vector<CommandCall>& AllCommands() {
  static const uint8_t file[5] = {1, 2, 3, 4, 5};
  static const std::vector<CommandCall> commands = {
      {"GetDeviceList", 1, [](CommandOutputs& o, SdkUser* h) { return GetDeviceList(o.list, &o.count, h); }},
      {"GetDeviceInfo", 2, [](CommandOutputs& o, SdkUser* h) { return GetDeviceInfo(&o.info, h); }},
      {"GetDeviceState", 3, [](CommandOutputs& o, SdkUser* h) { return GetDeviceState(&o.state, h); }},
      {"GetDeviceSettingConfig", 4, [](CommandOutputs& o, SdkUser* h) { return GetDeviceSettingConfig(&o.setting, h); }},
      {"GetDeviceTouchConfig", 5, [](CommandOutputs& o, SdkUser* h) { return GetDeviceTouchConfig(&o.touch, h); }},
      {"GetDeviceCalibrationConfig", 6,
       [](CommandOutputs& o, SdkUser* h) { return GetDeviceCalibrationConfig(&o.calibration, h); }},
      {"GetDeviceAdvanceConfig", 7, [](CommandOutputs& o, SdkUser* h) { return GetDeviceAdvanceConfig(&o.advance, h); }},
      {"GetDeviceFunctionConfig", 8,
       [](CommandOutputs& o, SdkUser* h) { return GetDeviceFunctionConfig(&o.function, h); }},
      {"SetClientSettings", 20, [](CommandOutputs& o, SdkUser* h) { return SetClientSettings(&o.client, h); }},
      {"SetDeviceSettingsConfig", 22,
       [](CommandOutputs& o, SdkUser* h) { return SetDeviceSettingsConfig(&o.setting, 1, h); }},
      {"SetDeviceTouchConfig", 24, [](CommandOutputs& o, SdkUser* h) { return SetDeviceTouchConfig(&o.touch, 1, h); }},
      {"SetDeviceCalibrationConfig", 25,
       [](CommandOutputs& o, SdkUser* h) { return SetDeviceCalibrationConfig(&o.calibration, 1, h); }},
      {"SetDeviceAdvanceConfig", 26,
       [](CommandOutputs& o, SdkUser* h) { return SetDeviceAdvanceConfig(&o.advance, 1, h); }},
      {"SetDeviceFunctionConfig", 27,
       [](CommandOutputs& o, SdkUser* h) { return SetDeviceFunctionConfig(&o.function, 1, h); }},
      {"DeviceCalibrationFineTuning", 28,
       [](CommandOutputs& o, SdkUser* h) { return DeviceCalibrationFineTuning(&o.tuning, h); }},
      {"RecoverTouchDeviceConfig", 29,
       [](CommandOutputs&, SdkUser* h) { return RecoverTouchDeviceConfig(kBenchDevice, h); }},
      {"ApplyTouchDeviceConfig", 30, [](CommandOutputs&, SdkUser* h) { return ApplyTouchDeviceConfig(kBenchDevice, h); }},
      {"StartTouchDevice", 35, [](CommandOutputs& o, SdkUser* h) { return StartTouchDevice(&o.state, h); }},
      {"StopTouchDevice", 36, [](CommandOutputs& o, SdkUser* h) { return StopTouchDevice(&o.state, h); }},
      {"PauseTouchDevice", 37, [](CommandOutputs& o, SdkUser* h) { return PauseTouchDevice(&o.state, h); }},
      {"RestartTouchDevice", 38, [](CommandOutputs&, SdkUser* h) { return RestartTouchDevice(kBenchDevice, h); }},
      {"StartTouchDeviceRecord", 40,
       [](CommandOutputs&, SdkUser* h) { return StartTouchDeviceRecord(kBenchDevice, h); }},
      {"CancelTouchDeviceRecord", 41,
       [](CommandOutputs&, SdkUser* h) { return CancelTouchDeviceRecord(kBenchDevice, h); }},
      {"FinishTouchDeviceRecord", 42,
       [](CommandOutputs& o, SdkUser* h) { return FinishTouchDeviceRecord(kBenchDevice, o.text, h); }},
      {"GetDeviceStatusCode", 56,
       [](CommandOutputs& o, SdkUser* h) { return GetDeviceStatusCode(kBenchDevice, o.statusCode, &o.size, h); }},
      {"SetDeviceTouchSystemFile", 57,
       [](CommandOutputs&, SdkUser* h) { return SetDeviceTouchSystemFile(kBenchDevice, file, sizeof file, h); }},
      {"SetDeviceScanPatternFile", 58,
       [](CommandOutputs&, SdkUser* h) { return SetDeviceScanPatternFile(kBenchDevice, file, sizeof file, h); }},
      {"GetDeviceProcess", 59, [](CommandOutputs& o, SdkUser* h) { return GetDeviceProcess(kBenchDevice, &o.process, h); }},
      {"InitDeviceSSP", 60, [](CommandOutputs&, SdkUser* h) { return InitDeviceSSP(kBenchDevice, h); }},
      {"GetDeviceHardwareDevConfig", 61,
       [](CommandOutputs& o, SdkUser* h) { return GetDeviceHardwareDevConfig(kBenchDevice, o.hardware, h); }},
      {"SetDeviceHardwareDevConfig", 62,
       [](CommandOutputs& o, SdkUser* h) { return SetDeviceHardwareDevConfig(kBenchDevice, o.hardware, h); }},
  };
  return commands;
}

}  // namespace velkin::test
