// Device queries and run control: the device list and information, device
// states, start/stop/pause/restart, the status-code block and the process byte.
#include <cstring>

#include "velkin/commands/command_table.h"
#include "velkin/events/device_record.h"

using namespace velkin;
using namespace velkin::commands;

namespace {

constexpr int32_t kStatePayloadBytes = 8;  // a DeviceState without its device id

// A state reply fills every field after the device id.
SdkResult RunStateCommand(const CommandInfo& command, DeviceState* state, SdkUser* u) {
  if (SdkResult r = CommandPrecheck(u); r != VELKIN_OK) return r;
  if (state == nullptr) return VELKIN_INVALID_ARGUMENT;
  return RunCommand(u, command, kDeviceIdLength, DeviceIdBody(state->deviceId),
                    [state](const uint8_t* p, int32_t length) -> SdkResult {
                      if (length != kStatePayloadBytes) return VELKIN_BAD_REPLY;
                      state->stateValue = ReadU16(p);
                      state->runState = p[2];
                      state->stateFlag = p[3];
                      state->stateCode = ReadU32(p + 4);
                      return VELKIN_OK;
                    });
}

// The device-list payload: a count byte, then that many device records. The
// caller's count is read when the reply has arrived; entries filled before a
// malformed record stay filled and are counted.
SdkResult ReadDeviceList(const uint8_t* p, int32_t length, DeviceInfo* list, int32_t* count) {
  if (length == 0) return VELKIN_BAD_REPLY;
  const int32_t devices = p[0];
  const int32_t capacity = *count;
  int32_t filled = 0;
  int32_t position = 1;
  SdkResult result = VELKIN_OK;
  while (filled < devices && filled < capacity) {
    const int32_t recordLength = DeviceRecordLength(p + position, length - position);
    if (recordLength < 0 || recordLength > length - position ||
        !DecodeDeviceRecord(p + position, recordLength, &list[filled])) {
      result = VELKIN_BAD_REPLY;
      break;
    }
    position += recordLength;
    ++filled;
  }
  *count = filled;
  return result;
}

}  // namespace

extern "C" {

SdkResult GetDeviceList(DeviceInfo* list, int32_t* count, SdkUser* handle) {
  if (SdkResult r = CommandPrecheck(handle); r != VELKIN_OK) return r;
  if (list == nullptr || count == nullptr) return VELKIN_INVALID_ARGUMENT;
  return RunCommand(handle, kGetDeviceList, kHeaderOnlyLength, [](uint8_t*) {},
                    [list, count](const uint8_t* p, int32_t length) { return ReadDeviceList(p, length, list, count); });
}

SdkResult GetDeviceInfo(DeviceInfo* info, SdkUser* handle) {
  if (SdkResult r = CommandPrecheck(handle); r != VELKIN_OK) return r;
  if (info == nullptr) return VELKIN_INVALID_ARGUMENT;
  return RunCommand(handle, kGetDeviceInfo, kDeviceIdLength, DeviceIdBody(info->deviceId),
                    [info](const uint8_t* p, int32_t length) -> SdkResult {
                      return DecodeDeviceRecord(p, length, info) ? VELKIN_OK : VELKIN_BAD_REPLY;
                    });
}

SdkResult GetDeviceState(DeviceState* state, SdkUser* handle) {
  return RunStateCommand(kGetDeviceState, state, handle);
}

SdkResult StartTouchDevice(DeviceState* state, SdkUser* handle) {
  return RunStateCommand(kStartTouchDevice, state, handle);
}

SdkResult StopTouchDevice(DeviceState* state, SdkUser* handle) {
  return RunStateCommand(kStopTouchDevice, state, handle);
}

SdkResult PauseTouchDevice(DeviceState* state, SdkUser* handle) {
  return RunStateCommand(kPauseTouchDevice, state, handle);
}

SdkResult RestartTouchDevice(uint32_t deviceId, SdkUser* handle) {
  if (SdkResult r = CommandPrecheck(handle); r != VELKIN_OK) return r;
  return RunCommand(handle, kRestartTouchDevice, kDeviceIdLength, DeviceIdBody(deviceId), kReadAnyReply);
}

SdkResult GetDeviceStatusCode(uint32_t deviceId, uint8_t* buffer, int32_t* size, SdkUser* handle) {
  if (SdkResult r = CommandPrecheck(handle); r != VELKIN_OK) return r;
  if (size == nullptr) return VELKIN_INVALID_ARGUMENT;
  const int32_t requested = *size;
  return RunCommand(
      handle, kGetDeviceStatusCode, kStatusCodeRequestLength,
      [deviceId, requested](uint8_t* body) {
        WriteU32(body, deviceId);
        WriteI32(body + 4, requested);
      },
      [buffer, size](const uint8_t* p, int32_t length) -> SdkResult {
        // The payload: the block's full length d, then at least as many bytes
        // as the caller's size (read again now) asks for.
        const int32_t room = *size;
        if (length < 4 || static_cast<int64_t>(length) - 4 < static_cast<int64_t>(room)) return VELKIN_BAD_REPLY;
        const int32_t fullLength = ReadI32(p);
        const int32_t copy = fullLength < room ? fullLength : room;
        if (buffer != nullptr && copy > 0) std::memcpy(buffer, p + 4, static_cast<size_t>(copy));
        *size = fullLength;
        return VELKIN_OK;
      });
}

SdkResult GetDeviceProcess(uint32_t deviceId, uint8_t* process, SdkUser* handle) {
  if (SdkResult r = CommandPrecheck(handle); r != VELKIN_OK) return r;
  if (process == nullptr) return VELKIN_INVALID_ARGUMENT;
  return RunCommand(handle, kGetDeviceProcess, kDeviceIdLength, DeviceIdBody(deviceId),
                    [process](const uint8_t* p, int32_t length) -> SdkResult {
                      if (length != 1) return VELKIN_BAD_REPLY;
                      *process = p[0];
                      return VELKIN_OK;
                    });
}

}  // extern "C"
