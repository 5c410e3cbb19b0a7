// DeviceService: the engine module that plays the touch devices behind the
// service and answers every device command the way the service does.
//
// It keeps devices (ids, 15-character serials, names, run states, the device
// information fields), their configuration blocks (a Set stores the block, a
// Get returns what was stored; recover restores the factory blocks), their
// status-code blocks, recordings, uploaded files, and long operations: an
// upload is processed for uploadMs and an SSP initialisation runs for sspMs,
// while GetDeviceProcess reports their progress (0..100). Large uploads
// arrive here reassembled once a transfer module is installed in the engine.
//
// Every command is a row of one table (device_commands.cpp): its id, name,
// request body rule, reply kind and handler.
//
// Faults are scriptable per command id: a status, a payload or a whole raw
// message in place of the real reply, a wrong payload length field, a wrong
// tag, another reply kind, a delay, no answer at all, or more messages right
// behind the reply. Every request is logged with its exact bytes.
//
// Device notifications ('4' plug-in, '5' removal, '3' state) go to every
// client that is up.
//
// Threading: everything runs under the engine lock (the module's members are
// called by the engine thread with it held; the public members take it), so
// the module may be used from any thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/engine/message_builders.h"
#include "simulator/engine/service_engine.h"

namespace velkin::sim {

// Run states as this service reports them.
enum RunState : uint8_t {
  kRunStopState = 0,
  kRunStopped = 1,
  kRunRunning = 2,
  kRunInitialising = 3,
  kRunPaused = 5,
};

// The command ids of the requests, named after the library's exports.
enum CommandId : uint8_t {
  kGetDeviceList = 1,
  kGetDeviceInfo = 2,
  kGetDeviceState = 3,
  kGetDeviceSettingConfig = 4,
  kGetDeviceTouchConfig = 5,
  kGetDeviceCalibrationConfig = 6,
  kGetDeviceAdvanceConfig = 7,
  kGetDeviceFunctionConfig = 8,
  kSetClientSettings = 20,
  kSetDeviceSettingsConfig = 22,
  kSetDeviceTouchConfig = 24,
  kSetDeviceCalibrationConfig = 25,
  kSetDeviceAdvanceConfig = 26,
  kSetDeviceFunctionConfig = 27,
  kDeviceCalibrationFineTuning = 28,
  kRecoverTouchDeviceConfig = 29,
  kApplyTouchDeviceConfig = 30,
  kStartTouchDevice = 35,
  kStopTouchDevice = 36,
  kPauseTouchDevice = 37,
  kRestartTouchDevice = 38,
  kStartTouchDeviceRecord = 40,
  kCancelTouchDeviceRecord = 41,
  kFinishTouchDeviceRecord = 42,
  kGetDeviceStatusCode = 56,
  kSetDeviceTouchSystemFile = 57,
  kSetDeviceScanPatternFile = 58,
  kGetDeviceProcess = 59,
  kInitDeviceSSP = 60,
  kGetDeviceHardwareDevConfig = 61,
  kSetDeviceHardwareDevConfig = 62,
};

// Reply kinds: the general reply, and the four kinds of their own that equal
// the id of the command they answer.
constexpr uint8_t kGeneralReply = '7';
constexpr uint8_t kTouchSystemFileReply = '9';
constexpr uint8_t kScanPatternFileReply = ':';
constexpr uint8_t kProcessReply = ';';
constexpr uint8_t kSspReply = '<';

// Statuses with which the service refuses a request.
constexpr int32_t kStatusNoSuchDevice = 101;   // the device id names no plugged device
constexpr int32_t kStatusBadRequest = 102;     // the request's length or fields do not fit its command
constexpr int32_t kStatusUnknownCommand = 103; // no such command id
constexpr int32_t kStatusNotRecording = 104;   // cancel/finish without a recording
constexpr int32_t kStatusBusy = 105;           // a recording is already running

// Wire sizes of the configuration blocks.
constexpr size_t kSettingBlock = 13;
constexpr size_t kTouchBlock = 290;
constexpr size_t kCalibrationBlock = 1633;
constexpr size_t kAdvanceBlock = 7;
constexpr size_t kFunctionBlock = 2;
constexpr size_t kHardwareBlock = 3872;

// A device's configuration, each block in its wire form.
struct ConfigBlocks {
  std::vector<uint8_t> setting = std::vector<uint8_t>(kSettingBlock);
  std::vector<uint8_t> touch = std::vector<uint8_t>(kTouchBlock);
  std::vector<uint8_t> calibration = std::vector<uint8_t>(kCalibrationBlock);
  std::vector<uint8_t> advance = std::vector<uint8_t>(kAdvanceBlock);
  std::vector<uint8_t> function = std::vector<uint8_t>(kFunctionBlock);
  std::vector<uint8_t> hardware = std::vector<uint8_t>(kHardwareBlock);
  bool operator==(const ConfigBlocks&) const = default;
};

// A device: the device information record's fields (the inherited ones,
// where value16b, initFailed and errorCode are also the device state record's
// stateValue, stateFlag and stateCode) and what the commands work on.
struct SimDevice : DeviceRecordFields {
  SimDevice() { runState = kRunRunning; }

  uint32_t id = 0;
  std::string serial;  // sent as exactly 15 ASCII bytes (cut, or padded with '0')
  std::u16string name; // at most 258 units are sent

  // What the commands read and change.
  ConfigBlocks config;
  ConfigBlocks factoryConfig;  // restored by RecoverTouchDeviceConfig
  uint32_t configApplied = 0;  // ApplyTouchDeviceConfig count
  std::array<uint8_t, 3> fineTuning{};
  std::vector<uint8_t> statusCode;  // the status-code block
  uint8_t process = 0;              // progress of the last long operation, 0..100
  bool recording = false;
  uint32_t recordingsFinished = 0;
  std::vector<uint8_t> touchSystemFile;
  std::vector<uint8_t> scanPatternFile;
  uint32_t sspRuns = 0;  // SSP initialisations completed
};

// A fault for one request of a command (or every request, with times 0).
struct ReplyFault {
  bool noAnswer = false;                          // the request is taken and never answered
  uint32_t delayMs = 0;                           // the reply goes this much later
  std::optional<int32_t> status;                  // in place of the real status
  std::optional<std::vector<uint8_t>> payload;    // in place of the real payload
  int32_t lengthFieldDelta = 0;                   // added to the payload length field
  int tagOffset = 0;                              // added to the reply's tag
  std::optional<uint8_t> kind;                    // in place of the reply kind byte
  std::optional<std::vector<uint8_t>> rawMessage; // the whole reply message, as is
  std::vector<std::vector<uint8_t>> followUps;    // messages sent right behind the reply, in the same burst
  uint32_t times = 1;                             // requests it applies to; 0: all until cleared
  bool skipWork = false;                          // the device state is left as it was
};

// One request as the service received it.
struct LoggedRequest {
  uint32_t clientId = 0;
  Peer peer;                     // the client's reply address
  uint8_t tag = 0;               // from the Message datagram or the Announce
  uint8_t commandId = 0;
  std::vector<uint8_t> message;  // the whole request message, kind byte first
  uint64_t atMs = 0;
};

// The identity a client sent with SetClientSettings.
struct ClientIdentity {
  std::u16string name;
  uint8_t flag1 = 0;
  uint8_t flag2 = 0;
};

struct DeviceServiceOptions {
  uint32_t uploadMs = 500;             // processing time of an uploaded file
  uint32_t sspMs = 3000;               // duration of an SSP initialisation
  bool notifyStateChanges = true;      // run-state changes made by commands send a '3'
  bool announceDevicesOnConnect = false;  // a client that comes up gets a '4' per device
};

class DeviceService : public EngineModule {
 public:
  // Creates the module and adds it to the engine.
  static std::shared_ptr<DeviceService> Install(ServiceEngine& engine, DeviceServiceOptions options = {});
  DeviceService(ServiceEngine& engine, DeviceServiceOptions options);

  // A device with the given id and deterministic contents: serial
  // "VLK" + the id in 12 digits, name "Velkin Touch <id>", running, and
  // configuration blocks filled with a pattern derived from the id.
  static SimDevice MakeDevice(uint32_t id);

  // ---- devices ----
  void AddDevice(SimDevice device);  // joins the list at once, without a notification
  void AddDevices(uint32_t count);   // MakeDevice(1..count)
  // Plugs in a device removed before (or a new MakeDevice(id)) and notifies
  // every client. False when it is already plugged in.
  bool PlugDevice(uint32_t id);
  // Removes a device from the list (remembering it for a later PlugDevice)
  // and notifies every client. False when no such device is plugged in.
  bool UnplugDevice(uint32_t id);
  // Changes a device's state (run state, error code, flag, 16-bit value) and
  // notifies every client. False when no such device is plugged in.
  bool SetDeviceState(uint32_t id, uint8_t runState, uint32_t errorCode = 0, uint8_t flag = 0,
                      uint16_t value = 0);
  // Changes a plugged device in place, without a notification.
  bool UpdateDevice(uint32_t id, const std::function<void(SimDevice&)>& change);
  std::vector<SimDevice> Devices() const;  // plugged devices, in list order
  std::optional<SimDevice> Device(uint32_t id) const;
  std::optional<uint32_t> FirstDeviceId() const;
  void SetUploadMs(uint32_t ms);
  void SetSspMs(uint32_t ms);

  // ---- faults ----
  // Queues a fault for the command; queued faults apply in order.
  void AddFault(uint8_t commandId, ReplyFault fault);
  void ClearFaults();

  // ---- requests ----
  std::vector<LoggedRequest> Requests() const;
  size_t RequestCount() const;
  void ClearRequests();
  // Waits for a request at or after log index `from` that matches; returns it.
  std::optional<LoggedRequest> WaitForRequest(const std::function<bool(const LoggedRequest&)>& match,
                                              uint32_t timeoutMs, size_t from = 0) const;
  std::optional<ClientIdentity> ClientSettingsOf(uint32_t clientId) const;

  // ---- wire forms ----
  static std::vector<uint8_t> EncodeDeviceRecord(const SimDevice& device);  // 85 + 2n bytes
  static std::vector<uint8_t> EncodeDeviceState(const SimDevice& device);   // 12 bytes
  // A reply message: kind, 0, status, payload length (+ delta), payload.
  static std::vector<uint8_t> ReplyMessage(uint8_t kind, int32_t status, const std::vector<uint8_t>& payload,
                                           int32_t lengthFieldDelta = 0);
  // The reply kind of a command: '9', ':', ';', '<' for 57..60, else '7'.
  static uint8_t ReplyKindOf(uint8_t commandId);
  // The command's name (its export's), or nullptr for an unknown id.
  static const char* CommandName(uint8_t commandId);

  // ---- EngineModule ----
  void OnMessage(ServiceEngine& engine, ClientLink& client, uint8_t tag, const std::vector<uint8_t>& message) override;
  void OnTick(ServiceEngine& engine, uint64_t nowMs) override;
  void OnClientUp(ServiceEngine& engine, ClientLink& client) override;

 private:
  struct Reply {
    int32_t status = 0;
    std::vector<uint8_t> payload;
  };
  struct PendingReply {
    uint64_t dueMs = 0;
    Peer peer;
    uint8_t tag = 0;
    std::vector<uint8_t> message;
  };
  // A long operation: an upload being processed or an SSP initialisation.
  struct Job {
    uint32_t deviceId = 0;
    uint8_t commandId = 0;
    uint64_t startMs = 0;
    uint64_t endMs = 0;
    Peer peer;
    uint8_t tag = 0;
    std::optional<ReplyFault> fault;
    uint8_t runStateBefore = 0;
  };

  struct Call;     // one request on its way through its handler (device_commands.cpp)
  struct Command;  // one row of the command table (device_commands.cpp)
  static const Command* FindCommand(uint8_t commandId);

  SimDevice* Find(uint32_t id);
  std::optional<ReplyFault> TakeFault(uint8_t commandId);
  // Checks a request message against its command's row and runs the
  // handler. *deferred is set when a long operation answers later.
  Reply Execute(ClientLink& client, uint8_t tag, const std::vector<uint8_t>& message, uint64_t now,
                const std::optional<ReplyFault>& fault, bool* deferred);
  void Answer(uint8_t commandId, const Peer& peer, uint8_t tag, const Reply& reply,
              const std::optional<ReplyFault>& fault, uint64_t now);
  void SendDue(uint64_t nowMs);  // sends the pending replies that are due, in order
  void Broadcast(const std::vector<uint8_t>& message);
  void NotifyState(const SimDevice& device);

  ServiceEngine& engine_;
  DeviceServiceOptions options_;
  std::vector<SimDevice> devices_;
  std::map<uint32_t, SimDevice> unplugged_;
  std::map<uint8_t, std::deque<ReplyFault>> faults_;
  std::vector<LoggedRequest> requests_;
  std::map<uint32_t, ClientIdentity> identities_;
  std::vector<PendingReply> pending_;
  std::vector<Job> jobs_;
  mutable std::condition_variable_any requestLogged_;
};

}  // namespace velkin::sim
