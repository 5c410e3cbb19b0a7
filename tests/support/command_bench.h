// Fixture of the command tests: a started stand-in service with the device
// service module, and a session whose link is up; plus builders of expected
// request bytes and reply payloads (little-endian fields through the engine's
// helpers, simulator/engine/little_endian.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "simulator/engine/device_service.h"
#include "tests/support/session_fixture.h"

namespace velkin::test {

// A device id whose four bytes differ, so that byte order shows in requests.
constexpr uint32_t kBenchDevice = 0x0A0B0C0Du;

class CommandBench {
 public:
  // Devices 1 and 2 and kBenchDevice; uploads processed in 20 ms and SSP
  // initialisations in 50 ms unless options say otherwise. With welcome
  // false the engine never welcomes the session.
  explicit CommandBench(sim::DeviceServiceOptions options = FastOptions(), bool welcome = true);

  static sim::DeviceServiceOptions FastOptions();

  sim::ServiceEngine& engine() { return *engine_; }
  sim::DeviceService& service() { return *service_; }
  Session& session() { return *session_; }
  SdkUser* handle() const { return session_->handle(); }
  bool ready() const { return ready_; }
  // Waits until the session's link is up.
  bool WaitForLinkUp(uint32_t timeoutMs = kWaitMs) const;

  // The request logged at index `index`, waiting for it.
  std::optional<sim::LoggedRequest> RequestAt(size_t index, uint32_t timeoutMs = kWaitMs) const;

 private:
  std::unique_ptr<sim::ServiceEngine> engine_;
  std::shared_ptr<sim::DeviceService> service_;
  std::unique_ptr<Session> session_;
  bool ready_ = false;
};

// ---- bytes ----
// A whole request message: '6', id, status 0, body length, body.
std::vector<uint8_t> Request(uint8_t commandId, const std::vector<uint8_t>& body);
// A device id body.
std::vector<uint8_t> IdBody(uint32_t deviceId);
// A device information record with the given name units (n = units + 1 with
// the terminator unless nameLength overrides it); other fields from the id.
std::vector<uint8_t> DeviceRecord(uint32_t deviceId, const std::u16string& name,
                                  std::optional<int32_t> nameLength = {});
// A fault that answers with status 0 and the given payload.
sim::ReplyFault PayloadFault(std::vector<uint8_t> payload);

// ---- every command ----

// Every record and output a command may write, filled with the byte 0xEE, with
// device ids kBenchDevice, a list capacity of 3 and a status-code size of 16.
struct CommandOutputs {
  CommandOutputs();
  bool operator==(const CommandOutputs& other) const;  // byte for byte

  DeviceInfo list[3];
  int32_t count;
  DeviceInfo info;
  DeviceState state;
  DeviceSettingConfig setting;
  DeviceTouchConfig touch;
  DeviceCalibrationConfig calibration;
  DeviceAdvanceConfig advance;
  DeviceFunctionConfig function;
  CalibrationFineTuning tuning;
  ClientSettings client;
  uint8_t hardware[3872];
  uint16_t text[255];
  uint8_t statusCode[16];
  int32_t size;
  uint8_t process;
};

// One command export called with the records of `out` (and a 5-byte file for
// the uploads).
struct CommandCall {
  const char* name;
  uint8_t id;
  std::function<SdkResult(CommandOutputs& out, SdkUser* handle)> call;
};

// All 31 command exports, in command id order.
const std::vector<CommandCall>& AllCommands();

}  // namespace velkin::test
