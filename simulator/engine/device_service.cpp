#include "simulator/engine/device_service.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

namespace velkin::sim {

namespace {

constexpr uint8_t kRequestKind = '6';
constexpr size_t kHeaderBytes = 10;
constexpr size_t kMaxSentNameUnits = 258;  // n = units + terminator stays below 260
constexpr size_t kSerialBytes = 15;
// The largest payload one multi-fragment message can carry.
constexpr int64_t kMaxPayload = 255 * 8177 - static_cast<int64_t>(kHeaderBytes);

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
void PutU16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Factory configuration of a device: every block carries a pattern of its id.
ConfigBlocks FactoryBlocks(uint32_t id) {
  ConfigBlocks b;
  const auto seed = static_cast<uint8_t>(id);
  for (size_t i = 0; i < kSettingBlock; ++i) b.setting[i] = static_cast<uint8_t>(seed + i + 1);
  b.touch[0] = 1;  // touch byte
  b.touch[1] = 2;  // two entries
  for (size_t i = 2; i < 2 + 2 * 9; ++i) b.touch[i] = static_cast<uint8_t>(seed * 3 + i);
  b.calibration[0] = 1;  // one entry
  for (size_t i = 1; i < 1 + 51; ++i) b.calibration[i] = static_cast<uint8_t>(seed * 5 + i);
  for (size_t i = 0; i < kAdvanceBlock; ++i) b.advance[i] = static_cast<uint8_t>(seed + 0x40 + i);
  b.function = {static_cast<uint8_t>(seed), 1};
  for (size_t i = 0; i < kHardwareBlock; ++i) b.hardware[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

std::vector<uint8_t> Empty() { return {}; }

}  // namespace

// ---- construction and devices -------------------------------------------------

std::shared_ptr<DeviceService> DeviceService::Install(ServiceEngine& engine, DeviceServiceOptions options) {
  auto service = std::make_shared<DeviceService>(engine, options);
  engine.AddModule(service);
  return service;
}

DeviceService::DeviceService(ServiceEngine& engine, DeviceServiceOptions options)
    : engine_(engine), options_(options) {}

SimDevice DeviceService::MakeDevice(uint32_t id) {
  SimDevice d;
  d.id = id;
  std::string digits = std::to_string(id);
  d.serial = "VLK" + std::string(12 - std::min<size_t>(12, digits.size()), '0') + digits.substr(0, 12);
  const std::string name = "Velkin Touch " + digits;
  d.name.assign(name.begin(), name.end());
  for (size_t i = 0; i < d.code12.size(); ++i) d.code12[i] = static_cast<uint8_t>('A' + (id + i) % 26);
  d.value32a = 0x1000u + id;
  d.value8a = static_cast<uint8_t>(id + 1);
  for (size_t i = 0; i < d.values32.size(); ++i) d.values32[i] = id * 100u + static_cast<uint32_t>(i);
  d.value16a = 1920;
  d.value16b = 1080;
  d.runState = kRunRunning;
  d.value8b = 8;
  d.value8c = 12;
  d.value8d = static_cast<uint8_t>(id);
  d.value32b = 0xB0000000u | id;
  d.value32c = 0xC0000000u | id;
  d.config = FactoryBlocks(id);
  d.factoryConfig = d.config;
  for (uint8_t i = 0; i < 24; ++i) d.statusCode.push_back(static_cast<uint8_t>(0xA0 + i));
  return d;
}

void DeviceService::AddDevice(SimDevice device) {
  std::lock_guard lock(engine_.Lock());
  unplugged_.erase(device.id);
  if (SimDevice* d = Find(device.id)) {
    *d = std::move(device);
  } else {
    devices_.push_back(std::move(device));
  }
}

void DeviceService::AddDevices(uint32_t count) {
  for (uint32_t id = 1; id <= count; ++id) AddDevice(MakeDevice(id));
}

bool DeviceService::PlugDevice(uint32_t id) {
  std::lock_guard lock(engine_.Lock());
  if (Find(id) != nullptr) return false;
  auto it = unplugged_.find(id);
  if (it != unplugged_.end()) {
    devices_.push_back(std::move(it->second));
    unplugged_.erase(it);
  } else {
    devices_.push_back(MakeDevice(id));
  }
  std::vector<uint8_t> m{'4'};
  const std::vector<uint8_t> record = EncodeDeviceRecord(devices_.back());
  m.insert(m.end(), record.begin(), record.end());
  Broadcast(m);
  return true;
}

bool DeviceService::UnplugDevice(uint32_t id) {
  std::lock_guard lock(engine_.Lock());
  auto it = std::find_if(devices_.begin(), devices_.end(), [id](const SimDevice& d) { return d.id == id; });
  if (it == devices_.end()) return false;
  std::vector<uint8_t> m{'5'};
  const std::vector<uint8_t> record = EncodeDeviceRecord(*it);
  m.insert(m.end(), record.begin(), record.end());
  unplugged_[id] = std::move(*it);
  devices_.erase(it);
  Broadcast(m);
  return true;
}

bool DeviceService::SetDeviceState(uint32_t id, uint8_t runState, uint32_t errorCode, uint8_t flag, uint16_t value) {
  std::lock_guard lock(engine_.Lock());
  SimDevice* d = Find(id);
  if (d == nullptr) return false;
  d->runState = runState;
  d->errorCode = errorCode;
  d->initFailed = flag;
  d->value16b = value;
  NotifyState(*d);
  return true;
}

bool DeviceService::UpdateDevice(uint32_t id, const std::function<void(SimDevice&)>& change) {
  std::lock_guard lock(engine_.Lock());
  SimDevice* d = Find(id);
  if (d == nullptr) return false;
  change(*d);
  return true;
}

std::vector<SimDevice> DeviceService::Devices() const {
  std::lock_guard lock(engine_.Lock());
  return devices_;
}

std::optional<SimDevice> DeviceService::Device(uint32_t id) const {
  std::lock_guard lock(engine_.Lock());
  for (const SimDevice& d : devices_)
    if (d.id == id) return d;
  return std::nullopt;
}

std::optional<uint32_t> DeviceService::FirstDeviceId() const {
  std::lock_guard lock(engine_.Lock());
  if (devices_.empty()) return std::nullopt;
  return devices_.front().id;
}

void DeviceService::SetUploadMs(uint32_t ms) {
  std::lock_guard lock(engine_.Lock());
  options_.uploadMs = ms;
}

void DeviceService::SetSspMs(uint32_t ms) {
  std::lock_guard lock(engine_.Lock());
  options_.sspMs = ms;
}

SimDevice* DeviceService::Find(uint32_t id) {
  for (SimDevice& d : devices_)
    if (d.id == id) return &d;
  return nullptr;
}

// ---- faults and the request log ---------------------------------------------------

void DeviceService::AddFault(uint8_t commandId, ReplyFault fault) {
  std::lock_guard lock(engine_.Lock());
  faults_[commandId].push_back(std::move(fault));
}

void DeviceService::ClearFaults() {
  std::lock_guard lock(engine_.Lock());
  faults_.clear();
}

std::optional<ReplyFault> DeviceService::TakeFault(uint8_t commandId) {
  auto it = faults_.find(commandId);
  if (it == faults_.end() || it->second.empty()) return std::nullopt;
  ReplyFault& head = it->second.front();
  ReplyFault taken = head;
  if (head.times == 1) {
    it->second.pop_front();
  } else if (head.times > 1) {
    --head.times;
  }
  return taken;
}

std::vector<LoggedRequest> DeviceService::Requests() const {
  std::lock_guard lock(engine_.Lock());
  return requests_;
}

size_t DeviceService::RequestCount() const {
  std::lock_guard lock(engine_.Lock());
  return requests_.size();
}

void DeviceService::ClearRequests() {
  std::lock_guard lock(engine_.Lock());
  requests_.clear();
}

std::optional<LoggedRequest> DeviceService::WaitForRequest(const std::function<bool(const LoggedRequest&)>& match,
                                                           uint32_t timeoutMs, size_t from) const {
  std::unique_lock lock(engine_.Lock());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t next = from;
  for (;;) {
    for (; next < requests_.size(); ++next)
      if (match(requests_[next])) return requests_[next];
    if (requestLogged_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; next < requests_.size(); ++next)
        if (match(requests_[next])) return requests_[next];
      return std::nullopt;
    }
  }
}

std::optional<ClientIdentity> DeviceService::ClientSettingsOf(uint32_t clientId) const {
  std::lock_guard lock(engine_.Lock());
  auto it = identities_.find(clientId);
  if (it == identities_.end()) return std::nullopt;
  return it->second;
}

// ---- wire forms ----------------------------------------------------------------

std::vector<uint8_t> DeviceService::EncodeDeviceRecord(const SimDevice& d) {
  std::vector<uint8_t> r;
  const size_t units = std::min(d.name.size(), kMaxSentNameUnits);
  r.reserve(85 + 2 * (units + 1));
  PutU32(r, d.id);
  for (size_t i = 0; i < kSerialBytes; ++i) r.push_back(i < d.serial.size() ? static_cast<uint8_t>(d.serial[i]) : '0');
  r.insert(r.end(), d.code12.begin(), d.code12.end());
  PutU32(r, d.value32a);
  r.push_back(d.value8a);
  for (uint32_t v : d.values32) PutU32(r, v);
  PutU16(r, d.value16a);
  PutU16(r, d.value16b);
  r.push_back(d.runState);
  r.push_back(d.initFailed);
  PutU32(r, d.errorCode);
  PutU32(r, static_cast<uint32_t>(units + 1));
  r.push_back(d.value8b);
  r.push_back(d.value8c);
  r.push_back(d.value8d);
  PutU32(r, d.value32b);
  PutU32(r, d.value32c);
  for (size_t i = 0; i < units; ++i) PutU16(r, static_cast<uint16_t>(d.name[i]));
  PutU16(r, 0);
  return r;
}

std::vector<uint8_t> DeviceService::EncodeDeviceState(const SimDevice& d) {
  std::vector<uint8_t> s;
  PutU32(s, d.id);
  PutU16(s, d.value16b);
  s.push_back(d.runState);
  s.push_back(d.initFailed);
  PutU32(s, d.errorCode);
  return s;
}

std::vector<uint8_t> DeviceService::ReplyMessage(uint8_t kind, int32_t status, const std::vector<uint8_t>& payload,
                                                 int32_t lengthFieldDelta) {
  std::vector<uint8_t> m{kind, 0};
  PutU32(m, static_cast<uint32_t>(status));
  PutU32(m, static_cast<uint32_t>(static_cast<int32_t>(payload.size()) + lengthFieldDelta));
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

uint8_t DeviceService::ReplyKindOf(uint8_t commandId) {
  switch (commandId) {
    case 57: return '9';
    case 58: return ':';
    case 59: return ';';
    case 60: return '<';
    default: return '7';
  }
}

// ---- notifications -----------------------------------------------------------------

void DeviceService::Broadcast(const std::vector<uint8_t>& message) { engine_.BroadcastAppMessage(message); }

void DeviceService::NotifyState(const SimDevice& device) {
  std::vector<uint8_t> m{'3'};
  const std::vector<uint8_t> state = EncodeDeviceState(device);
  m.insert(m.end(), state.begin(), state.end());
  Broadcast(m);
}

void DeviceService::OnClientUp(ServiceEngine& engine, ClientLink& client) {
  if (!options_.announceDevicesOnConnect) return;
  for (const SimDevice& d : devices_) {
    std::vector<uint8_t> m{'4'};
    const std::vector<uint8_t> record = EncodeDeviceRecord(d);
    m.insert(m.end(), record.begin(), record.end());
    engine.SendAppMessage(0, m, client.peer);
  }
}

// ---- requests -----------------------------------------------------------------------

void DeviceService::OnMessage(ServiceEngine&, ClientLink& client, uint8_t tag, const std::vector<uint8_t>& message) {
  if (message.size() < 2 || message[0] != kRequestKind) return;
  const uint64_t now = SteadyMs();
  const uint8_t commandId = message[1];
  requests_.push_back(LoggedRequest{client.id, client.peer, tag, commandId, message, now});
  requestLogged_.notify_all();

  const std::optional<ReplyFault> fault = TakeFault(commandId);
  Reply reply;
  bool deferred = false;
  const uint32_t bodyLength = message.size() >= kHeaderBytes ? GetU32(message.data() + 6) : 0;
  if (message.size() < kHeaderBytes || bodyLength != message.size() - kHeaderBytes) {
    reply.status = kStatusBadRequest;
  } else {
    reply = Execute(client, commandId, message.data() + kHeaderBytes, bodyLength, now,
                    !(fault && fault->skipWork), client.peer, tag, fault, &deferred);
  }
  if (!deferred) Answer(commandId, client.peer, tag, reply, fault, now);
}

DeviceService::Reply DeviceService::Execute(ClientLink& client, uint8_t commandId, const uint8_t* body,
                                            size_t bodyLength, uint64_t now, bool work, const Peer& peer,
                                            uint8_t tag, const std::optional<ReplyFault>& fault, bool* deferred) {
  Reply bad{kStatusBadRequest, {}};
  Reply none{kStatusNoSuchDevice, {}};
  auto expect = [&](size_t length) { return bodyLength == length; };
  SimDevice* d = bodyLength >= 4 && commandId != 1 && commandId != 20 ? Find(GetU32(body)) : nullptr;
  auto stateReply = [&]() {
    std::vector<uint8_t> s = EncodeDeviceState(*d);
    return Reply{0, std::vector<uint8_t>(s.begin() + 4, s.end())};
  };
  auto changeRun = [&](uint8_t runState) {
    if (!work || d->runState == runState) return;
    d->runState = runState;
    if (options_.notifyStateChanges) NotifyState(*d);
  };
  auto setBlock = [&](std::vector<uint8_t> ConfigBlocks::*block, size_t size) {
    if (!expect(5 + size)) return bad;
    if (d == nullptr) return none;
    if (work) std::memcpy((d->config.*block).data(), body + 5, size);
    return Reply{0, Empty()};
  };
  auto getBlock = [&](std::vector<uint8_t> ConfigBlocks::*block) {
    if (!expect(4)) return bad;
    if (d == nullptr) return none;
    return Reply{0, d->config.*block};
  };

  switch (commandId) {
    case 1: {  // device list
      if (!expect(0)) return bad;
      std::vector<uint8_t> p{static_cast<uint8_t>(std::min<size_t>(devices_.size(), 255))};
      for (size_t i = 0; i < devices_.size() && i < 255; ++i) {
        const std::vector<uint8_t> r = EncodeDeviceRecord(devices_[i]);
        p.insert(p.end(), r.begin(), r.end());
      }
      return Reply{0, p};
    }
    case 2:  // device information
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      return Reply{0, EncodeDeviceRecord(*d)};
    case 3:  // device state
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      return stateReply();
    case 4: return getBlock(&ConfigBlocks::setting);
    case 5: return getBlock(&ConfigBlocks::touch);
    case 6: return getBlock(&ConfigBlocks::calibration);
    case 7: return getBlock(&ConfigBlocks::advance);
    case 8: return getBlock(&ConfigBlocks::function);
    case 61: return getBlock(&ConfigBlocks::hardware);
    case 20: {  // client settings: reserved byte, 64 name units, two flags
      if (!expect(131)) return bad;
      if (work) {
        ClientIdentity id;
        for (size_t i = 0; i < 64; ++i) {
          const uint16_t unit = GetU16(body + 1 + 2 * i);
          if (unit == 0) break;
          id.name.push_back(static_cast<char16_t>(unit));
        }
        id.flag1 = body[129];
        id.flag2 = body[130];
        identities_[client.id] = id;
      }
      return Reply{0, Empty()};
    }
    case 22: return setBlock(&ConfigBlocks::setting, kSettingBlock);
    case 24: return setBlock(&ConfigBlocks::touch, kTouchBlock);
    case 25: return setBlock(&ConfigBlocks::calibration, kCalibrationBlock);
    case 26: return setBlock(&ConfigBlocks::advance, kAdvanceBlock);
    case 27: return setBlock(&ConfigBlocks::function, kFunctionBlock);
    case 62:  // hardware block: device id, block (no flag)
      if (!expect(4 + kHardwareBlock)) return bad;
      if (d == nullptr) return none;
      if (work) std::memcpy(d->config.hardware.data(), body + 4, kHardwareBlock);
      return Reply{0, Empty()};
    case 28:  // calibration fine-tuning
      if (!expect(7)) return bad;
      if (d == nullptr) return none;
      if (work) std::memcpy(d->fineTuning.data(), body + 4, 3);
      return Reply{0, Empty()};
    case 29:  // recover
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      if (work) d->config = d->factoryConfig;
      return Reply{0, Empty()};
    case 30:  // apply
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      if (work) ++d->configApplied;
      return Reply{0, Empty()};
    case 35:  // start
    case 36:  // stop
    case 37:  // pause
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      changeRun(commandId == 35 ? kRunRunning : commandId == 36 ? kRunStopped : kRunPaused);
      return stateReply();
    case 38:  // restart
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      changeRun(kRunRunning);
      return Reply{0, Empty()};
    case 40:  // start recording
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      if (d->recording) return Reply{kStatusBusy, {}};
      if (work) d->recording = true;
      return Reply{0, Empty()};
    case 41:  // cancel recording
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      if (!d->recording) return Reply{kStatusNotRecording, {}};
      if (work) d->recording = false;
      return Reply{0, Empty()};
    case 42: {  // finish recording: the recording's file name
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      if (!d->recording) return Reply{kStatusNotRecording, {}};
      const std::string text = "rec_" + d->serial + "_" + std::to_string(d->recordingsFinished + 1) + ".vtr";
      if (work) {
        d->recording = false;
        ++d->recordingsFinished;
      }
      std::vector<uint8_t> p{static_cast<uint8_t>(text.size() + 1)};
      for (char c : text) PutU16(p, static_cast<uint16_t>(c));
      PutU16(p, 0);
      return Reply{0, p};
    }
    case 56: {  // status-code block: its length, then at least the requested size
      if (!expect(8)) return bad;
      if (d == nullptr) return none;
      const auto requested = static_cast<int32_t>(GetU32(body + 4));
      std::vector<uint8_t> p;
      PutU32(p, static_cast<uint32_t>(d->statusCode.size()));
      p.insert(p.end(), d->statusCode.begin(), d->statusCode.end());
      const int64_t want = std::min<int64_t>(requested, kMaxPayload - 4);
      if (want > static_cast<int64_t>(d->statusCode.size())) p.resize(static_cast<size_t>(4 + want), 0);
      return Reply{0, p};
    }
    case 59:  // process byte
      if (!expect(4)) return bad;
      if (d == nullptr) return none;
      return Reply{0, std::vector<uint8_t>{d->process}};
    case 57:    // touch-system file
    case 58:    // scan-pattern file
    case 60: {  // SSP initialisation
      const bool upload = commandId != 60;
      if (upload ? (bodyLength < 8 || GetU32(body + 4) != bodyLength - 8) : !expect(4)) return bad;
      if (d == nullptr) return none;
      if (!work) return Reply{0, Empty()};
      if (commandId == 57) d->touchSystemFile.assign(body + 8, body + bodyLength);
      if (commandId == 58) d->scanPatternFile.assign(body + 8, body + bodyLength);
      Job job;
      job.deviceId = d->id;
      job.commandId = commandId;
      job.startMs = now;
      job.endMs = now + (upload ? options_.uploadMs : options_.sspMs);
      job.peer = peer;
      job.tag = tag;
      job.fault = fault;
      job.runStateBefore = d->runState;
      d->process = 0;
      if (!upload) changeRun(kRunInitialising);
      jobs_.push_back(job);
      *deferred = true;
      return Reply{};
    }
    default:
      return Reply{kStatusUnknownCommand, {}};
  }
}

void DeviceService::Answer(uint8_t commandId, const Peer& peer, uint8_t tag, const Reply& reply,
                           const std::optional<ReplyFault>& fault, uint64_t now) {
  if (fault && fault->noAnswer) return;
  std::vector<uint8_t> message;
  uint8_t replyTag = tag;
  uint32_t delay = 0;
  if (fault) {
    replyTag = static_cast<uint8_t>(tag + fault->tagOffset);
    delay = fault->delayMs;
    if (fault->rawMessage) {
      message = *fault->rawMessage;
    } else {
      message = ReplyMessage(fault->kind.value_or(ReplyKindOf(commandId)), fault->status.value_or(reply.status),
                             fault->payload.value_or(reply.payload), fault->lengthFieldDelta);
    }
  } else {
    message = ReplyMessage(ReplyKindOf(commandId), reply.status, reply.payload);
  }
  pending_.push_back(PendingReply{now + delay, peer, replyTag, std::move(message)});
  if (fault)
    for (const std::vector<uint8_t>& m : fault->followUps) pending_.push_back(PendingReply{now + delay, peer, replyTag, m});
  if (delay == 0) SendDue(now);
}

void DeviceService::SendDue(uint64_t nowMs) {
  for (size_t i = 0; i < pending_.size();) {
    if (pending_[i].dueMs > nowMs) {
      ++i;
      continue;
    }
    const PendingReply p = std::move(pending_[i]);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    if (ClientLink* c = engine_.FindClient(p.peer); c != nullptr && c->up) engine_.SendAppMessage(p.tag, p.message, p.peer);
  }
}

void DeviceService::OnTick(ServiceEngine&, uint64_t nowMs) {
  for (size_t i = 0; i < jobs_.size();) {
    Job& job = jobs_[i];
    SimDevice* d = Find(job.deviceId);
    const uint64_t span = job.endMs > job.startMs ? job.endMs - job.startMs : 1;
    if (nowMs < job.endMs) {
      if (d != nullptr) d->process = static_cast<uint8_t>(std::min<uint64_t>(99, (nowMs - job.startMs) * 100 / span));
      ++i;
      continue;
    }
    Reply reply;
    if (d == nullptr) {
      reply.status = kStatusNoSuchDevice;
    } else {
      d->process = 100;
      if (job.commandId == 60) {
        ++d->sspRuns;
        if (d->runState == kRunInitialising) {
          d->runState = job.runStateBefore;
          if (options_.notifyStateChanges) NotifyState(*d);
        }
      }
    }
    const Job done = job;
    jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
    Answer(done.commandId, done.peer, done.tag, reply, done.fault, nowMs);
  }
  SendDue(nowMs);
}

}  // namespace velkin::sim
