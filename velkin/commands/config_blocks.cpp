#include "velkin/commands/config_blocks.h"

#include <cstring>

#include "velkin/base/wire_bytes.h"

namespace velkin {

namespace {

constexpr int32_t kTouchEntryBytes = 9;
constexpr int32_t kCalibrationEntryBytes = 51;

void WriteTouchEntry(uint8_t* p, const TouchConfigEntry& e) {
  p[0] = e.entryByte;
  for (int i = 0; i < 4; ++i) WriteU16(p + 1 + 2 * i, e.values[i]);
}

void ReadTouchEntry(const uint8_t* p, TouchConfigEntry* e) {
  e->entryByte = p[0];
  for (int i = 0; i < 4; ++i) e->values[i] = ReadU16(p + 1 + 2 * i);
}

void WriteCalibrationEntry(uint8_t* p, const CalibrationEntry& e) {
  for (int i = 0; i < 3; ++i) p[i] = e.head[i];
  for (int i = 0; i < 8; ++i) WriteU32(p + 3 + 4 * i, e.values[i]);
  for (int i = 0; i < 4; ++i) p[35 + i] = e.flags[i];
  for (int i = 0; i < 6; ++i) WriteU16(p + 39 + 2 * i, e.words[i]);
}

void ReadCalibrationEntry(const uint8_t* p, CalibrationEntry* e) {
  for (int i = 0; i < 3; ++i) e->head[i] = p[i];
  for (int i = 0; i < 8; ++i) e->values[i] = ReadU32(p + 3 + 4 * i);
  for (int i = 0; i < 4; ++i) e->flags[i] = p[35 + i];
  for (int i = 0; i < 6; ++i) e->words[i] = ReadU16(p + 39 + 2 * i);
}

}  // namespace

void WriteSettingBlock(uint8_t* block, const DeviceSettingConfig& c) {
  for (int i = 0; i < 5; ++i) block[i] = c.settingBytes[i];
  WriteU32(block + 5, c.settingValue);
  WriteU16(block + 9, c.settingWord1);
  WriteU16(block + 11, c.settingWord2);
}

void ReadSettingBlock(const uint8_t* block, DeviceSettingConfig* c) {
  for (int i = 0; i < 5; ++i) c->settingBytes[i] = block[i];
  c->settingValue = ReadU32(block + 5);
  c->settingWord1 = ReadU16(block + 9);
  c->settingWord2 = ReadU16(block + 11);
}

void WriteTouchBlock(uint8_t* block, const DeviceTouchConfig& c) {
  std::memset(block, 0, kTouchBlockBytes);
  block[0] = c.touchByte;
  block[1] = c.entryCount;
  for (int i = 0; i < c.entryCount && i < kMaxConfigEntries; ++i)
    WriteTouchEntry(block + 2 + kTouchEntryBytes * i, c.entries[i]);
}

bool ReadTouchBlock(const uint8_t* block, DeviceTouchConfig* c) {
  const uint8_t count = block[1];
  if (count > kMaxConfigEntries) return false;
  c->touchByte = block[0];
  c->entryCount = count;
  for (int i = 0; i < count; ++i) ReadTouchEntry(block + 2 + kTouchEntryBytes * i, &c->entries[i]);
  return true;
}

void WriteCalibrationBlock(uint8_t* block, const DeviceCalibrationConfig& c) {
  std::memset(block, 0, kCalibrationBlockBytes);
  block[0] = c.entryCount;
  for (int i = 0; i < c.entryCount && i < kMaxConfigEntries; ++i)
    WriteCalibrationEntry(block + 1 + kCalibrationEntryBytes * i, c.entries[i]);
}

bool ReadCalibrationBlock(const uint8_t* block, DeviceCalibrationConfig* c) {
  const uint8_t count = block[0];
  if (count > kMaxConfigEntries) return false;
  c->entryCount = count;
  for (int i = 0; i < count; ++i) ReadCalibrationEntry(block + 1 + kCalibrationEntryBytes * i, &c->entries[i]);
  return true;
}

void WriteAdvanceBlock(uint8_t* block, const DeviceAdvanceConfig& c) {
  for (int i = 0; i < 3; ++i) block[i] = c.bytes[i];
  WriteU16(block + 3, c.words[0]);
  WriteU16(block + 5, c.words[1]);
}

void ReadAdvanceBlock(const uint8_t* block, DeviceAdvanceConfig* c) {
  for (int i = 0; i < 3; ++i) c->bytes[i] = block[i];
  c->words[0] = ReadU16(block + 3);
  c->words[1] = ReadU16(block + 5);
}

void WriteFunctionBlock(uint8_t* block, const DeviceFunctionConfig& c) {
  block[0] = c.bytes[0];
  block[1] = c.bytes[1];
}

void ReadFunctionBlock(const uint8_t* block, DeviceFunctionConfig* c) {
  c->bytes[0] = block[0];
  c->bytes[1] = block[1];
}

}  // namespace velkin
