// The device service's command table: one row per command with its name, the
// rule its request body must meet, its reply kind and its handler.
//
// A request is checked in this order: the message header (at least 10 bytes,
// and a body length field equal to what follows it), then the command id
// (unknown: status 103), then the body's length (wrong: 102), then, for the
// commands whose body begins with a device id, the device (none plugged in
// with that id: 101). Only then does the handler run.
#include <algorithm>

#include "simulator/engine/device_service.h"

namespace velkin::sim {

namespace {

constexpr size_t kHeaderBytes = 10;       // kind, command id, status, body length
constexpr size_t kDeviceIdBytes = 4;
constexpr size_t kFlagBytes = 1;          // the Set flag in front of a device block
constexpr size_t kFileSizeBytes = 4;      // the file size in front of an uploaded file
constexpr size_t kClientNameUnits = 64;
constexpr size_t kClientSettingsBytes = 1 + 2 * kClientNameUnits + 2;  // reserved byte, name, two flags
constexpr size_t kFineTuningBytes = 3;
// The largest payload one multi-fragment message can carry.
constexpr int64_t kMaxPayload = 255 * 8177 - static_cast<int64_t>(kHeaderBytes);

}  // namespace

// What a request body must look like.
struct BodyRule {
  size_t length = 0;       // exact body length; for a file upload, the bytes in front of the file
  bool file = false;       // a file upload: the 32-bit file size at offset 4 counts the bytes after `length`
  bool namesDevice = true; // the body begins with the id of a plugged device
};

struct DeviceService::Call {
  DeviceService& service;
  ClientLink& client;
  uint8_t tag;
  uint64_t now;
  const std::optional<ReplyFault>& fault;
  bool work;             // false: a fault keeps the device state as it was
  const Command& command;
  const uint8_t* body;
  size_t length;         // of the body
  SimDevice* device;     // the device the body names, for the commands that name one
  bool deferred = false; // the reply waits for a long operation

  // ---- handlers, one per command (some shared through the row's block) ----
  Reply DeviceList();
  Reply DeviceInfo();
  Reply DeviceState();
  Reply GetBlock();
  Reply ClientSettings();
  Reply SetBlock();          // device id, flag byte, block
  Reply SetHardwareBlock();  // device id, block
  Reply FineTuning();
  Reply RecoverConfig();
  Reply ApplyConfig();
  Reply Start() { return RunControl(kRunRunning); }
  Reply Stop() { return RunControl(kRunStopped); }
  Reply Pause() { return RunControl(kRunPaused); }
  Reply Restart();
  Reply StartRecording();
  Reply CancelRecording();
  Reply FinishRecording();
  Reply StatusCode();
  Reply TouchSystemFile() { return Upload(&SimDevice::touchSystemFile); }
  Reply ScanPatternFile() { return Upload(&SimDevice::scanPatternFile); }
  Reply Process();
  Reply InitSsp();

  // ---- shared steps ----
  Reply StateReply() const;  // the device's state record without its id
  Reply RunControl(uint8_t runState);
  void ChangeRun(uint8_t runState);
  Reply Upload(std::vector<uint8_t> SimDevice::*file);
  Reply StartJob(uint32_t durationMs, std::optional<uint8_t> runStateMeanwhile = std::nullopt);
};

struct DeviceService::Command {
  uint8_t id;
  const char* name;
  BodyRule body;
  uint8_t replyKind;
  Reply (Call::*handler)();
  std::vector<uint8_t> ConfigBlocks::*block = nullptr;  // the block that GetBlock / SetBlock move
};

const DeviceService::Command* DeviceService::FindCommand(uint8_t commandId) {
  using C = Call;
  constexpr BodyRule kNone{0, false, false};
  constexpr BodyRule kId{kDeviceIdBytes};
  auto idAnd = [](size_t bytes) { return BodyRule{kDeviceIdBytes + bytes}; };
  auto idFlagAnd = [](size_t bytes) { return BodyRule{kDeviceIdBytes + kFlagBytes + bytes}; };
  const BodyRule file{kDeviceIdBytes + kFileSizeBytes, true};
  static const Command kTable[] = {
      // id, name, request body, reply kind, handler[, block]
      {kGetDeviceList, "GetDeviceList", kNone, kGeneralReply, &C::DeviceList},
      {kGetDeviceInfo, "GetDeviceInfo", kId, kGeneralReply, &C::DeviceInfo},
      {kGetDeviceState, "GetDeviceState", kId, kGeneralReply, &C::DeviceState},
      {kGetDeviceSettingConfig, "GetDeviceSettingConfig", kId, kGeneralReply, &C::GetBlock, &ConfigBlocks::setting},
      {kGetDeviceTouchConfig, "GetDeviceTouchConfig", kId, kGeneralReply, &C::GetBlock, &ConfigBlocks::touch},
      {kGetDeviceCalibrationConfig, "GetDeviceCalibrationConfig", kId, kGeneralReply, &C::GetBlock,
       &ConfigBlocks::calibration},
      {kGetDeviceAdvanceConfig, "GetDeviceAdvanceConfig", kId, kGeneralReply, &C::GetBlock, &ConfigBlocks::advance},
      {kGetDeviceFunctionConfig, "GetDeviceFunctionConfig", kId, kGeneralReply, &C::GetBlock,
       &ConfigBlocks::function},
      {kSetClientSettings, "SetClientSettings", {kClientSettingsBytes, false, false}, kGeneralReply,
       &C::ClientSettings},
      {kSetDeviceSettingsConfig, "SetDeviceSettingsConfig", idFlagAnd(kSettingBlock), kGeneralReply, &C::SetBlock,
       &ConfigBlocks::setting},
      {kSetDeviceTouchConfig, "SetDeviceTouchConfig", idFlagAnd(kTouchBlock), kGeneralReply, &C::SetBlock,
       &ConfigBlocks::touch},
      {kSetDeviceCalibrationConfig, "SetDeviceCalibrationConfig", idFlagAnd(kCalibrationBlock), kGeneralReply,
       &C::SetBlock, &ConfigBlocks::calibration},
      {kSetDeviceAdvanceConfig, "SetDeviceAdvanceConfig", idFlagAnd(kAdvanceBlock), kGeneralReply, &C::SetBlock,
       &ConfigBlocks::advance},
      {kSetDeviceFunctionConfig, "SetDeviceFunctionConfig", idFlagAnd(kFunctionBlock), kGeneralReply, &C::SetBlock,
       &ConfigBlocks::function},
      {kDeviceCalibrationFineTuning, "DeviceCalibrationFineTuning", idAnd(kFineTuningBytes), kGeneralReply,
       &C::FineTuning},
      {kRecoverTouchDeviceConfig, "RecoverTouchDeviceConfig", kId, kGeneralReply, &C::RecoverConfig},
      {kApplyTouchDeviceConfig, "ApplyTouchDeviceConfig", kId, kGeneralReply, &C::ApplyConfig},
      {kStartTouchDevice, "StartTouchDevice", kId, kGeneralReply, &C::Start},
      {kStopTouchDevice, "StopTouchDevice", kId, kGeneralReply, &C::Stop},
      {kPauseTouchDevice, "PauseTouchDevice", kId, kGeneralReply, &C::Pause},
      {kRestartTouchDevice, "RestartTouchDevice", kId, kGeneralReply, &C::Restart},
      {kStartTouchDeviceRecord, "StartTouchDeviceRecord", kId, kGeneralReply, &C::StartRecording},
      {kCancelTouchDeviceRecord, "CancelTouchDeviceRecord", kId, kGeneralReply, &C::CancelRecording},
      {kFinishTouchDeviceRecord, "FinishTouchDeviceRecord", kId, kGeneralReply, &C::FinishRecording},
      {kGetDeviceStatusCode, "GetDeviceStatusCode", idAnd(4), kGeneralReply, &C::StatusCode},  // + buffer size
      {kSetDeviceTouchSystemFile, "SetDeviceTouchSystemFile", file, kTouchSystemFileReply, &C::TouchSystemFile},
      {kSetDeviceScanPatternFile, "SetDeviceScanPatternFile", file, kScanPatternFileReply, &C::ScanPatternFile},
      {kGetDeviceProcess, "GetDeviceProcess", kId, kProcessReply, &C::Process},
      {kInitDeviceSSP, "InitDeviceSSP", kId, kSspReply, &C::InitSsp},
      {kGetDeviceHardwareDevConfig, "GetDeviceHardwareDevConfig", kId, kGeneralReply, &C::GetBlock,
       &ConfigBlocks::hardware},
      {kSetDeviceHardwareDevConfig, "SetDeviceHardwareDevConfig", idAnd(kHardwareBlock), kGeneralReply,
       &C::SetHardwareBlock, &ConfigBlocks::hardware},
  };
  for (const Command& c : kTable)
    if (c.id == commandId) return &c;
  return nullptr;
}

uint8_t DeviceService::ReplyKindOf(uint8_t commandId) {
  const Command* c = FindCommand(commandId);
  return c != nullptr ? c->replyKind : kGeneralReply;
}

const char* DeviceService::CommandName(uint8_t commandId) {
  const Command* c = FindCommand(commandId);
  return c != nullptr ? c->name : nullptr;
}

DeviceService::Reply DeviceService::Execute(ClientLink& client, uint8_t tag, const std::vector<uint8_t>& message,
                                            uint64_t now, const std::optional<ReplyFault>& fault, bool* deferred) {
  const size_t length = message.size() >= kHeaderBytes ? ReadLe32(message.data() + 6) : 0;
  if (message.size() < kHeaderBytes || length != message.size() - kHeaderBytes) return Reply{kStatusBadRequest, {}};
  const Command* command = FindCommand(message[1]);
  if (command == nullptr) return Reply{kStatusUnknownCommand, {}};
  const uint8_t* body = message.data() + kHeaderBytes;
  const BodyRule& rule = command->body;
  const bool fits = rule.file ? length >= rule.length && ReadLe32(body + kDeviceIdBytes) == length - rule.length
                              : length == rule.length;
  if (!fits) return Reply{kStatusBadRequest, {}};
  SimDevice* device = nullptr;
  if (rule.namesDevice && (device = Find(ReadLe32(body))) == nullptr) return Reply{kStatusNoSuchDevice, {}};
  Call call{*this, client, tag, now, fault, !(fault && fault->skipWork), *command, body, length, device};
  const Reply reply = (call.*command->handler)();
  *deferred = call.deferred;
  return reply;
}

// ---- shared steps -------------------------------------------------------------------

DeviceService::Reply DeviceService::Call::StateReply() const {
  const std::vector<uint8_t> s = EncodeDeviceState(*device);
  return Reply{0, std::vector<uint8_t>(s.begin() + kDeviceIdBytes, s.end())};
}

void DeviceService::Call::ChangeRun(uint8_t runState) {
  if (!work || device->runState == runState) return;
  device->runState = runState;
  if (service.options_.notifyStateChanges) service.NotifyState(*device);
}

DeviceService::Reply DeviceService::Call::RunControl(uint8_t runState) {
  ChangeRun(runState);
  return StateReply();
}

DeviceService::Reply DeviceService::Call::Upload(std::vector<uint8_t> SimDevice::*file) {
  if (!work) return Reply{};
  (device->*file).assign(body + command.body.length, body + length);
  return StartJob(service.options_.uploadMs);
}

// A long operation: answered when it ends (OnTick), its progress in `process`;
// the device may run in another state meanwhile and returns to its own after.
DeviceService::Reply DeviceService::Call::StartJob(uint32_t durationMs, std::optional<uint8_t> runStateMeanwhile) {
  Job job;
  job.deviceId = device->id;
  job.commandId = command.id;
  job.startMs = now;
  job.endMs = now + durationMs;
  job.peer = client.peer;
  job.tag = tag;
  job.fault = fault;
  job.runStateBefore = device->runState;
  device->process = 0;
  if (runStateMeanwhile) ChangeRun(*runStateMeanwhile);
  service.jobs_.push_back(job);
  deferred = true;
  return Reply{};
}

// ---- handlers -------------------------------------------------------------------------

DeviceService::Reply DeviceService::Call::DeviceList() {
  const std::vector<SimDevice>& devices = service.devices_;
  const size_t count = std::min<size_t>(devices.size(), 255);
  std::vector<uint8_t> p{static_cast<uint8_t>(count)};
  for (size_t i = 0; i < count; ++i) {
    const std::vector<uint8_t> r = EncodeDeviceRecord(devices[i]);
    p.insert(p.end(), r.begin(), r.end());
  }
  return Reply{0, p};
}

DeviceService::Reply DeviceService::Call::DeviceInfo() { return Reply{0, EncodeDeviceRecord(*device)}; }

DeviceService::Reply DeviceService::Call::DeviceState() { return StateReply(); }

DeviceService::Reply DeviceService::Call::GetBlock() { return Reply{0, device->config.*command.block}; }

DeviceService::Reply DeviceService::Call::SetBlock() {
  if (work) (device->config.*command.block).assign(body + kDeviceIdBytes + kFlagBytes, body + length);
  return Reply{};
}

DeviceService::Reply DeviceService::Call::SetHardwareBlock() {
  if (work) (device->config.*command.block).assign(body + kDeviceIdBytes, body + length);
  return Reply{};
}

// Reserved byte, 64 name units (up to the first NUL), two flags.
DeviceService::Reply DeviceService::Call::ClientSettings() {
  if (!work) return Reply{};
  ClientIdentity identity;
  for (size_t i = 0; i < kClientNameUnits; ++i) {
    const uint16_t unit = ReadLe16(body + 1 + 2 * i);
    if (unit == 0) break;
    identity.name.push_back(static_cast<char16_t>(unit));
  }
  identity.flag1 = body[1 + 2 * kClientNameUnits];
  identity.flag2 = body[2 + 2 * kClientNameUnits];
  service.identities_[client.id] = identity;
  return Reply{};
}

DeviceService::Reply DeviceService::Call::FineTuning() {
  if (work) std::copy(body + kDeviceIdBytes, body + length, device->fineTuning.begin());
  return Reply{};
}

DeviceService::Reply DeviceService::Call::RecoverConfig() {
  if (work) device->config = device->factoryConfig;
  return Reply{};
}

DeviceService::Reply DeviceService::Call::ApplyConfig() {
  if (work) ++device->configApplied;
  return Reply{};
}

DeviceService::Reply DeviceService::Call::Restart() {
  ChangeRun(kRunRunning);
  return Reply{};
}

DeviceService::Reply DeviceService::Call::StartRecording() {
  if (device->recording) return Reply{kStatusBusy, {}};
  if (work) device->recording = true;
  return Reply{};
}

DeviceService::Reply DeviceService::Call::CancelRecording() {
  if (!device->recording) return Reply{kStatusNotRecording, {}};
  if (work) device->recording = false;
  return Reply{};
}

// The recording's file name: a unit count (with the terminator), then the units.
DeviceService::Reply DeviceService::Call::FinishRecording() {
  if (!device->recording) return Reply{kStatusNotRecording, {}};
  const std::string text =
      "rec_" + device->serial + "_" + std::to_string(device->recordingsFinished + 1) + ".vtr";
  if (work) {
    device->recording = false;
    ++device->recordingsFinished;
  }
  std::vector<uint8_t> p{static_cast<uint8_t>(text.size() + 1)};
  for (char c : text) AppendLe16(p, static_cast<uint16_t>(c));
  AppendLe16(p, 0);
  return Reply{0, p};
}

// The status-code block's length, the block, then zeros up to the size asked for.
DeviceService::Reply DeviceService::Call::StatusCode() {
  const auto requested = static_cast<int32_t>(ReadLe32(body + kDeviceIdBytes));
  const std::vector<uint8_t>& block = device->statusCode;
  std::vector<uint8_t> p;
  AppendLe32(p, static_cast<uint32_t>(block.size()));
  p.insert(p.end(), block.begin(), block.end());
  const int64_t want = std::min<int64_t>(requested, kMaxPayload - 4);
  if (want > static_cast<int64_t>(block.size())) p.resize(static_cast<size_t>(4 + want), 0);
  return Reply{0, p};
}

DeviceService::Reply DeviceService::Call::Process() { return Reply{0, std::vector<uint8_t>{device->process}}; }

DeviceService::Reply DeviceService::Call::InitSsp() {
  if (!work) return Reply{};
  return StartJob(service.options_.sspMs, kRunInitialising);
}

}  // namespace velkin::sim
