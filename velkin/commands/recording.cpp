// Recording on a device (start, cancel, finish with its result text) and the
// device's long SSP initialisation.
#include "velkin/commands/command_table.h"

using namespace velkin;
using namespace velkin::commands;

namespace {

// The finish-record payload: a unit count c, then c UTF-16 units whose last is
// taken as the terminator. The caller gets the units up to the first NUL.
SdkResult ReadFinishText(const uint8_t* p, int32_t length, uint16_t* text) {
  if (length == 0) return VELKIN_BAD_REPLY;
  const int32_t units = p[0];
  if (length != 1 + 2 * units) return VELKIN_BAD_REPLY;
  if (units == 0) {
    text[0] = 0;
    return VELKIN_OK;
  }
  for (int32_t i = 0; i < units; ++i) {
    const uint16_t unit = i == units - 1 ? 0 : ReadU16(p + 1 + 2 * i);
    text[i] = unit;
    if (unit == 0) break;
  }
  return VELKIN_OK;
}

SdkResult RunRecordCommand(const CommandInfo& command, uint32_t deviceId, SdkUser* u) {
  if (SdkResult r = CommandPrecheck(u); r != VELKIN_OK) return r;
  return RunCommand(u, command, kDeviceIdLength, DeviceIdBody(deviceId), kReadEmptyReply);
}

}  // namespace

extern "C" {

SdkResult StartTouchDeviceRecord(uint32_t deviceId, SdkUser* handle) {
  return RunRecordCommand(kStartTouchDeviceRecord, deviceId, handle);
}

SdkResult CancelTouchDeviceRecord(uint32_t deviceId, SdkUser* handle) {
  return RunRecordCommand(kCancelTouchDeviceRecord, deviceId, handle);
}

SdkResult FinishTouchDeviceRecord(uint32_t deviceId, uint16_t* text255, SdkUser* handle) {
  if (SdkResult r = CommandPrecheck(handle); r != VELKIN_OK) return r;
  if (text255 == nullptr) return VELKIN_INVALID_ARGUMENT;
  return RunCommand(handle, kFinishTouchDeviceRecord, kDeviceIdLength, DeviceIdBody(deviceId),
                    [text255](const uint8_t* p, int32_t length) { return ReadFinishText(p, length, text255); });
}

SdkResult InitDeviceSSP(uint32_t deviceId, SdkUser* handle) {
  if (SdkResult r = CommandPrecheck(handle); r != VELKIN_OK) return r;
  return RunCommand(handle, kInitDeviceSsp, kDeviceIdLength, DeviceIdBody(deviceId), kReadAnyReply);
}

}  // extern "C"
