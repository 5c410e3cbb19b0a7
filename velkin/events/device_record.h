// Device information and device state records: the one decoder of the device
// information wire record, and the device notifications.
//
// Device information record on the wire (little-endian, packed), 85 + 2n bytes:
//   0 device id (4)   4 serial number (15)   19 code12 (12)   31 value32a (4)
//   35 value8a (1)    36 values32 (6 x 4)    60 value16a (2)  62 value16b (2)
//   64 runState (1)   65 initFailed (1)      66 errorCode (4)
//   70 n, name length in UTF-16 units with its terminator (signed 4)
//   74 value8b  75 value8c  76 value8d  77 value32b (4)  81 value32c (4)
//   85 name, n UTF-16 units
// Well formed: at least 85 bytes, 0 <= n < 260, length exactly 85 + 2n.
//
// Device state record, 12 bytes: device id (4), stateValue (2), runState (1),
// stateFlag (1), stateCode (4) - the same layout as DeviceState.
#pragma once

#include <cstdint>

#include "velkin/events/event_queue.h"

namespace velkin {

constexpr int32_t kDeviceRecordFixedBytes = 85;  // the record without its name
constexpr int32_t kDeviceNameUnits = 260;
constexpr int32_t kDeviceStateBytes = 12;

// Checks one device information record of `length` bytes and, when it is well
// formed, fills *info and returns true. A malformed record leaves *info alone.
// The name is always terminated within its 260 units: the last of the n units
// is forced to zero (n = 0 gives an empty name), and the units after it are
// cleared, so every byte of every field comes from this record.
bool DecodeDeviceRecord(const uint8_t* bytes, int32_t length, DeviceInfo* info);

// The wire length of the record that starts at bytes (85 + 2n), or -1 when
// fewer than 85 bytes are available or its name length is out of range. The
// result may exceed `available`; the caller compares.
int32_t DeviceRecordLength(const uint8_t* bytes, int32_t available);

// Notifications, called with the link lock held: the body of an AppDevicePlugin (plugged
// true) or AppDeviceRemoval message, queued as EventDevicePlugin / EventDeviceRemoval; and
// the 12-byte body of a 13-byte AppDeviceState message, queued as EventDeviceState.
// Malformed bodies are dropped; a full event pool is handled by the event
// queue's rules for state events (event_queue.h).
void PostDeviceNotification(EventQueue* events, const uint8_t* body, int32_t length, bool plugged);
void PostDeviceState(EventQueue* events, const uint8_t* body12);

}  // namespace velkin
