// Device information and device state records: the one decoder of the device
// information wire record, and the device notifications.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

constexpr int32_t kDeviceRecordFixedBytes = 85;  // the record without its name
constexpr int32_t kDeviceNameUnits = 260;
constexpr int32_t kDeviceStateBytes = 12;

// Checks one device information record of `length` bytes and, when it is well
// formed, fills *info and returns true. A malformed record leaves *info alone.
bool DecodeDeviceRecord(const uint8_t* bytes, int32_t length, DeviceInfo* info);

// The wire length of the record that starts at bytes (85 + 2n), or -1 when
// fewer than 85 bytes are available or its name length is out of range.
int32_t DeviceRecordLength(const uint8_t* bytes, int32_t available);

// Notifications: the body of a '4' / '5' message, and the 12-byte body of a '3'.
void PostDeviceNotification(SdkUser* u, const uint8_t* body, int32_t length, bool plugged);
void PostDeviceState(SdkUser* u, const uint8_t* body12);

}  // namespace velkin
