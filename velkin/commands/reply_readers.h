// The readers of reply payloads: each checks the payload of a status-0 reply
// and copies it into the caller's public records, returning VELKIN_OK or
// VELKIN_BAD_REPLY. The payload comes from the network: nothing is read
// outside [payload, payload + length), and a refused payload leaves the
// records as documented for each reader. Run by the command exports with the
// slot lock held.
#pragma once

#include <cstdint>

#include "velkin/velkin.h"

namespace velkin {

// GetDeviceList: a count byte, then that many device records. At most *count
// (the caller's capacity, read now) are filled; entries filled before a
// malformed record stay filled and are counted in *count.
SdkResult ReadDeviceListReply(const uint8_t* payload, int32_t length, DeviceInfo* list, int32_t* count);
// GetDeviceInfo: exactly one device record.
SdkResult ReadDeviceInfoReply(const uint8_t* payload, int32_t length, DeviceInfo* info);
// The device state commands: 8 bytes, every field of *state after its device id.
SdkResult ReadDeviceStateReply(const uint8_t* payload, int32_t length, DeviceState* state);
// GetDeviceStatusCode: the block's full length d, then at least *size bytes
// (the caller's room, read now); min(d, *size) bytes are copied to buffer (if
// not null) and *size becomes d.
SdkResult ReadStatusCodeReply(const uint8_t* payload, int32_t length, uint8_t* buffer, int32_t* size);
// GetDeviceProcess: exactly one byte.
SdkResult ReadProcessReply(const uint8_t* payload, int32_t length, uint8_t* process);
// FinishTouchDeviceRecord: a unit count c, then c UTF-16 units whose last is
// taken as the terminator; text (255 units) gets the units up to the first NUL.
SdkResult ReadFinishTextReply(const uint8_t* payload, int32_t length, uint16_t* text255);
// The configuration Get commands: exactly the block (config_blocks.h); the
// touch and calibration blocks are refused with more than 32 entries.
SdkResult ReadSettingConfigReply(const uint8_t* payload, int32_t length, DeviceSettingConfig* config);
SdkResult ReadTouchConfigReply(const uint8_t* payload, int32_t length, DeviceTouchConfig* config);
SdkResult ReadCalibrationConfigReply(const uint8_t* payload, int32_t length, DeviceCalibrationConfig* config);
SdkResult ReadAdvanceConfigReply(const uint8_t* payload, int32_t length, DeviceAdvanceConfig* config);
SdkResult ReadFunctionConfigReply(const uint8_t* payload, int32_t length, DeviceFunctionConfig* config);
// GetDeviceHardwareDevConfig: exactly the 3872-byte block.
SdkResult ReadHardwareConfigReply(const uint8_t* payload, int32_t length, uint8_t* block3872);

}  // namespace velkin
