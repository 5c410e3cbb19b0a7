/*
 * Turns touch frames, device information, device states and shortcuts into byte vectors, field by
 * field, little-endian and without padding. Record builders return the bare record, and the
 * message builders put a kind byte in front of it. The sample functions fill the input structures
 * with predictable values for these builders. The order of the appends is the wire layout, so
 * moving one changes the format.
 */
#include "simulator/engine/message_builders.h"

#include <algorithm>

namespace velkin::sim {

std::vector<uint8_t> BuildTouchFrameMessage(const WireTouchFrame& frame) {
  std::vector<uint8_t> m;
  size_t points = 0;
  for (const auto& list : frame.lists) points += list.points.size();
  // The fixed part is 7 bytes: kind, device id and two counts. One touch with one list of two
  // points reserves 7 + 40 + 5 + 24 = 76 bytes.
  m.reserve(7 + 40 * frame.touches.size() + 5 * frame.lists.size() + 12 * points);
  m.push_back('2');
  AppendLe32(m, frame.deviceId);
  // A declared count replaces only the count field, while the loops below still write the real
  // entries, so a message can disagree with its own body. Without an override, this one-byte field
  // can express at most 255 touches.
  m.push_back(frame.declaredTouchCount.value_or(static_cast<uint8_t>(frame.touches.size())));
  m.push_back(frame.declaredListCount.value_or(static_cast<uint8_t>(frame.lists.size())));
  for (const auto& t : frame.touches) {
    m.push_back(t.touchId);
    m.push_back(t.touchState);
    m.push_back(t.byte2);
    m.push_back(t.byte3);
    for (uint16_t w : t.words) AppendLe16(m, w);
    for (uint32_t v : t.values) AppendLe32(m, v);
  }
  for (const auto& list : frame.lists) {
    m.push_back(list.touchId);
    AppendLe32(m, static_cast<uint32_t>(list.declaredCount.value_or(static_cast<int32_t>(list.points.size()))));
    for (const auto& p : list.points) {
      AppendLe16(m, p.words[0]);
      AppendLe16(m, p.words[1]);
      AppendLe32(m, static_cast<uint32_t>(p.x));
      AppendLe32(m, static_cast<uint32_t>(p.y));
    }
  }
  return m;
}

// Touch ids start at 1, and each touch is paired with a point list of the same id. Touches start
// 100 apart in x, and their points step by 1 in both axes. With x 1000 and y 500, point 2 of the
// second touch lies at (1102, 502).
WireTouchFrame SampleTouchFrame(uint32_t deviceId, int touches, int pointsPerTouch, int32_t x, int32_t y) {
  WireTouchFrame f;
  f.deviceId = deviceId;
  for (int i = 0; i < touches; ++i) {
    WireTouchRecord t;
    t.touchId = static_cast<uint8_t>(i + 1);
    t.touchState = 1;
    // These two values equal the position of the touch's first point, where k is 0.
    t.values[1] = static_cast<uint32_t>(x + 100 * i);
    t.values[2] = static_cast<uint32_t>(y);
    f.touches.push_back(t);
    WirePointList list;
    list.touchId = t.touchId;
    for (int k = 0; k < pointsPerTouch; ++k) {
      WireTouchPoint p;
      p.words[0] = static_cast<uint16_t>(k);
      p.x = x + 100 * i + k;
      p.y = y + k;
      list.points.push_back(p);
    }
    f.lists.push_back(std::move(list));
  }
  return f;
}

std::vector<uint8_t> BuildDeviceRecord(const WireDeviceInfo& info) {
  std::vector<uint8_t> r;
  // The length counts UTF-16 units, not bytes, and includes the terminator when one is sent. A
  // three-unit name with a terminator gives 4 units and a reservation of 85 + 8 = 93 bytes.
  const size_t units = info.name.size() + (info.terminate ? 1 : 0);
  r.reserve(85 + 2 * units);
  AppendLe32(r, info.deviceId);
  // The serial always takes 15 bytes: a shorter one is filled with zero bytes, a longer one is
  // cut, and a full one has no terminator.
  for (size_t i = 0; i < 15; ++i)
    r.push_back(i < info.serialNumber.size() ? static_cast<uint8_t>(info.serialNumber[i]) : 0);
  r.insert(r.end(), info.code12.begin(), info.code12.end());
  AppendLe32(r, info.value32a);
  r.push_back(info.value8a);
  for (uint32_t v : info.values32) AppendLe32(r, v);
  AppendLe16(r, info.value16a);
  AppendLe16(r, info.value16b);
  r.push_back(info.runState);
  r.push_back(info.initFailed);
  AppendLe32(r, info.errorCode);
  // The name length does not directly precede the name: three single bytes and two 32-bit values
  // come between them.
  AppendLe32(r, static_cast<uint32_t>(units));
  r.push_back(info.value8b);
  r.push_back(info.value8c);
  r.push_back(info.value8d);
  AppendLe32(r, info.value32b);
  AppendLe32(r, info.value32c);
  for (char16_t c : info.name) AppendLe16(r, static_cast<uint16_t>(c));
  if (info.terminate) AppendLe16(r, 0);
  return r;
}

std::vector<uint8_t> BuildDevicePluginMessage(const WireDeviceInfo& info, bool plugged) {
  std::vector<uint8_t> m{static_cast<uint8_t>(plugged ? '4' : '5')};
  const auto record = BuildDeviceRecord(info);
  m.insert(m.end(), record.begin(), record.end());
  return m;
}

WireDeviceInfo SampleDeviceInfo(uint32_t deviceId, std::u16string name) {
  WireDeviceInfo d;
  d.deviceId = deviceId;
  d.serialNumber = "SN-" + std::to_string(deviceId);
  // Pads or cuts to the 15 bytes of the wire field, so id 7 gives "SN-7" followed by eleven X
  // characters.
  d.serialNumber.resize(15, 'X');
  for (size_t i = 0; i < d.code12.size(); ++i) d.code12[i] = static_cast<uint8_t>(0xC0 + i);
  d.value32a = 0xA1A2A3A4u;
  d.value8a = 0xA5;
  for (size_t i = 0; i < d.values32.size(); ++i) d.values32[i] = 0x10203040u + static_cast<uint32_t>(i);
  d.value16a = 0xB1B2;
  d.value16b = 0xB3B4;
  d.runState = 5;
  d.initFailed = 1;
  d.errorCode = 7;
  d.value8b = 0xD1;
  d.value8c = 0xD2;
  d.value8d = 0xD3;
  d.value32b = 0xE1E2E3E4u;
  d.value32c = 0xF1F2F3F4u;
  d.name = std::move(name);
  return d;
}

// After the id come 8 bytes with the same widths and order as value16b, runState, initFailed and
// errorCode in the device record.
std::vector<uint8_t> BuildDeviceStateRecord(const WireDeviceState& state) {
  std::vector<uint8_t> r;
  r.reserve(12);
  AppendLe32(r, state.deviceId);
  AppendLe16(r, state.stateValue);
  r.push_back(state.runState);
  r.push_back(state.stateFlag);
  AppendLe32(r, state.stateCode);
  return r;
}

std::vector<uint8_t> BuildDeviceStateMessage(const WireDeviceState& state) {
  std::vector<uint8_t> m{'3'};
  const auto record = BuildDeviceStateRecord(state);
  m.insert(m.end(), record.begin(), record.end());
  return m;
}

// All eight key fields are written even when zero, so the length is always 2 + 4 + 12 + 20 = 38
// bytes.
std::vector<uint8_t> BuildShortcutMessage(uint8_t subKind, uint32_t broadcastValue,
                                          const std::array<int32_t, 3>& modifiers,
                                          const std::array<int32_t, 5>& keys) {
  std::vector<uint8_t> m{'?', subKind};
  m.reserve(38);
  AppendLe32(m, broadcastValue);
  for (int32_t e : modifiers) AppendLe32(m, static_cast<uint32_t>(e));
  for (int32_t e : keys) AppendLe32(m, static_cast<uint32_t>(e));
  return m;
}

std::vector<uint8_t> BuildShortcutKeysMessage(const std::array<int32_t, 3>& modifiers,
                                              const std::array<int32_t, 5>& keys) {
  return BuildShortcutMessage(kShortcutKeys, 0, modifiers, keys);
}

std::vector<uint8_t> BuildShortcutBroadcastMessage(uint32_t wParam) {
  // The empty braces zero-initialise both arrays, so 32 zero bytes follow the broadcast value.
  return BuildShortcutMessage(kShortcutBroadcast, wParam, {}, {});
}

}  // namespace velkin::sim
