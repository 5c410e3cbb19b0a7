#include "simulator/engine/device_service.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace velkin::sim {

namespace {

constexpr uint8_t kRequestKind = '6';
constexpr size_t kMaxSentNameUnits = 258;  // n = units + terminator stays below 260
constexpr size_t kSerialBytes = 15;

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

// A device's information record and state record as the builders take them.
WireDeviceInfo WireInfoOf(const SimDevice& d) {
  WireDeviceInfo info;
  static_cast<DeviceRecordFields&>(info) = d;
  info.deviceId = d.id;
  info.serialNumber = d.serial.substr(0, kSerialBytes);
  info.serialNumber.resize(kSerialBytes, '0');
  info.name = d.name.substr(0, kMaxSentNameUnits);
  return info;
}

WireDeviceState WireStateOf(const SimDevice& d) {
  return WireDeviceState{d.id, d.value16b, d.runState, d.initFailed, d.errorCode};
}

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
  Broadcast(BuildDevicePluginMessage(WireInfoOf(devices_.back()), true));
  return true;
}

bool DeviceService::UnplugDevice(uint32_t id) {
  std::lock_guard lock(engine_.Lock());
  auto it = std::find_if(devices_.begin(), devices_.end(), [id](const SimDevice& d) { return d.id == id; });
  if (it == devices_.end()) return false;
  const std::vector<uint8_t> m = BuildDevicePluginMessage(WireInfoOf(*it), false);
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
  return BuildDeviceRecord(WireInfoOf(d));
}

std::vector<uint8_t> DeviceService::EncodeDeviceState(const SimDevice& d) {
  return BuildDeviceStateRecord(WireStateOf(d));
}

std::vector<uint8_t> DeviceService::ReplyMessage(uint8_t kind, int32_t status, const std::vector<uint8_t>& payload,
                                                 int32_t lengthFieldDelta) {
  std::vector<uint8_t> m{kind, 0};
  AppendLe32(m, static_cast<uint32_t>(status));
  AppendLe32(m, static_cast<uint32_t>(static_cast<int32_t>(payload.size()) + lengthFieldDelta));
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

// ---- notifications -----------------------------------------------------------------

void DeviceService::Broadcast(const std::vector<uint8_t>& message) { engine_.BroadcastAppMessage(message); }

void DeviceService::NotifyState(const SimDevice& device) { Broadcast(BuildDeviceStateMessage(WireStateOf(device))); }

void DeviceService::OnClientUp(ServiceEngine& engine, ClientLink& client) {
  if (!options_.announceDevicesOnConnect) return;
  for (const SimDevice& d : devices_)
    engine.SendAppMessage(0, BuildDevicePluginMessage(WireInfoOf(d), true), client.peer);
}

// ---- requests -----------------------------------------------------------------------

void DeviceService::OnMessage(ServiceEngine&, ClientLink& client, uint8_t tag, const std::vector<uint8_t>& message) {
  if (message.size() < 2 || message[0] != kRequestKind) return;
  const uint64_t now = SteadyMs();
  const uint8_t commandId = message[1];
  requests_.push_back(LoggedRequest{client.id, client.peer, tag, commandId, message, now});
  requestLogged_.notify_all();

  const std::optional<ReplyFault> fault = TakeFault(commandId);
  bool deferred = false;
  const Reply reply = Execute(client, tag, message, now, fault, &deferred);
  if (!deferred) Answer(commandId, client.peer, tag, reply, fault, now);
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
      if (job.commandId == kInitDeviceSSP) {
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
