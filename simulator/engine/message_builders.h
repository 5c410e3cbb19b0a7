// Builders of the application messages that the service sends unasked: touch
// frames ('2'), device state ('3'), device plugged in / removed ('4' / '5')
// and shortcut actions ('?'), plus the device information and device state
// records that the device replies carry. These are the engine's only encoders
// of those records (the device service encodes its devices through them).
// Pure functions: each message builder returns the whole application message,
// kind byte first, ready for ServiceEngine::SendAppMessage.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "simulator/engine/little_endian.h"

namespace velkin::sim {

// ---- touch frames ----
struct WireTouchPoint {
  uint16_t words[2] = {0, 0};
  int32_t x = 0;
  int32_t y = 0;
};

struct WireTouchRecord {
  uint8_t touchId = 0;
  uint8_t touchState = 0;
  uint8_t byte2 = 0;
  uint8_t byte3 = 0;
  std::array<uint16_t, 6> words{};
  std::array<uint32_t, 6> values{};
};

struct WirePointList {
  uint8_t touchId = 0;
  std::vector<WireTouchPoint> points;
  // Written as n instead of points.size() (for malformed frames).
  std::optional<int32_t> declaredCount;
};

struct WireTouchFrame {
  uint32_t deviceId = 0;
  std::vector<WireTouchRecord> touches;  // at most 255
  std::vector<WirePointList> lists;      // at most 255
  // Written as T / L instead of the vector sizes (for malformed frames).
  std::optional<uint8_t> declaredTouchCount;
  std::optional<uint8_t> declaredListCount;
};

// '2' followed by the frame body.
std::vector<uint8_t> BuildTouchFrameMessage(const WireTouchFrame& frame);

// A plausible frame: `touches` touches with ids 1.., each with a list of
// `pointsPerTouch` points around (x, y); touch state 1 (down).
WireTouchFrame SampleTouchFrame(uint32_t deviceId, int touches, int pointsPerTouch, int32_t x = 1000,
                                int32_t y = 800);

// ---- device records ----

// The device information record's fixed fields between the serial number and
// the name, in wire order (the name length sits between errorCode and value8b).
struct DeviceRecordFields {
  std::array<uint8_t, 12> code12{};
  uint32_t value32a = 0;
  uint8_t value8a = 0;
  std::array<uint32_t, 6> values32{};
  uint16_t value16a = 0;
  uint16_t value16b = 0;
  uint8_t runState = 0;
  uint8_t initFailed = 0;
  uint32_t errorCode = 0;
  uint8_t value8b = 0;
  uint8_t value8c = 0;
  uint8_t value8d = 0;
  uint32_t value32b = 0;
  uint32_t value32c = 0;
};

struct WireDeviceInfo : DeviceRecordFields {
  uint32_t deviceId = 0;
  std::string serialNumber;  // first 15 bytes used, zero-padded
  // The name's code units as sent: n = name.size() + (terminate ? 1 : 0).
  std::u16string name;
  bool terminate = true;
};

// The 85 + 2n byte device information record (no kind byte).
std::vector<uint8_t> BuildDeviceRecord(const WireDeviceInfo& info);
// '4' (plugged) or '5' (removed) followed by the record.
std::vector<uint8_t> BuildDevicePluginMessage(const WireDeviceInfo& info, bool plugged);
// A device with every field set to a distinct value.
WireDeviceInfo SampleDeviceInfo(uint32_t deviceId, std::u16string name = u"Touch Frame");

// ---- device state ----
struct WireDeviceState {
  uint32_t deviceId = 0;
  uint16_t stateValue = 0;
  uint8_t runState = 0;
  uint8_t stateFlag = 0;
  uint32_t stateCode = 0;
};

// The 12-byte device state record.
std::vector<uint8_t> BuildDeviceStateRecord(const WireDeviceState& state);
// '3' followed by the record: 13 bytes.
std::vector<uint8_t> BuildDeviceStateMessage(const WireDeviceState& state);

// ---- shortcut actions ----
constexpr uint8_t kShortcutKeys = 1;
constexpr uint8_t kShortcutBroadcast = 2;

// Key entry of a virtual-key code and a scan code (bits 0-7 and 8-15).
constexpr int32_t KeyEntry(uint8_t virtualKey, uint8_t scanCode = 0) { return virtualKey | scanCode << 8; }

// '?', sub-kind, broadcast value, three modifier and five key entries: 38 bytes.
std::vector<uint8_t> BuildShortcutMessage(uint8_t subKind, uint32_t broadcastValue,
                                          const std::array<int32_t, 3>& modifiers,
                                          const std::array<int32_t, 5>& keys);
std::vector<uint8_t> BuildShortcutKeysMessage(const std::array<int32_t, 3>& modifiers,
                                              const std::array<int32_t, 5>& keys);
std::vector<uint8_t> BuildShortcutBroadcastMessage(uint32_t wParam);

}  // namespace velkin::sim
