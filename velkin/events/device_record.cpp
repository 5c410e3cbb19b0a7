#include "velkin/events/device_record.h"

#include <cstring>
#include <new>

#include "velkin/events/event_queue.h"
#include "velkin/base/wire_bytes.h"

namespace velkin {

namespace {

constexpr int32_t kNameLengthOffset = 70;

// Fills every field of *info from a record already found well formed with n name units.
void FillDeviceInfo(const uint8_t* b, int32_t n, DeviceInfo* info) {
  info->deviceId = ReadU32(b);
  for (int32_t i = 0; i < n; ++i) info->name[i] = ReadU16(b + kDeviceRecordFixedBytes + 2 * i);
  const int32_t terminator = n > 0 ? n - 1 : 0;
  for (int32_t i = terminator; i < kDeviceNameUnits; ++i) info->name[i] = 0;
  std::memcpy(info->serialNumber, b + 4, sizeof info->serialNumber);
  std::memcpy(info->code12, b + 19, sizeof info->code12);
  info->value32a = ReadU32(b + 31);
  info->value8a = b[35];
  for (int i = 0; i < 6; ++i) info->values32[i] = ReadU32(b + 36 + 4 * i);
  info->value16a = ReadU16(b + 60);
  info->value16b = ReadU16(b + 62);
  info->runState = b[64];
  info->initFailed = b[65];
  info->errorCode = ReadU32(b + 66);
  info->value8b = b[74];
  info->value8c = b[75];
  info->value8d = b[76];
  info->value32b = ReadU32(b + 77);
  info->value32c = ReadU32(b + 81);
}

}  // namespace

int32_t DeviceRecordLength(const uint8_t* bytes, int32_t available) {
  if (bytes == nullptr || available < kDeviceRecordFixedBytes) return -1;
  const int32_t n = ReadI32(bytes + kNameLengthOffset);
  if (n < 0 || n >= kDeviceNameUnits) return -1;
  return kDeviceRecordFixedBytes + 2 * n;
}

bool DecodeDeviceRecord(const uint8_t* bytes, int32_t length, DeviceInfo* info) {
  if (info == nullptr) return false;
  const int32_t expected = DeviceRecordLength(bytes, length);
  if (expected < 0 || expected != length) return false;
  FillDeviceInfo(bytes, (length - kDeviceRecordFixedBytes) / 2, info);
  return true;
}

void PostDeviceNotification(EventQueue* events, const uint8_t* body, int32_t length, bool plugged) {
  const int32_t expected = DeviceRecordLength(body, length);
  if (expected < 0 || expected != length) {
    Count(events->counters.droppedMalformed);
    return;
  }
  const EventKind kind = plugged ? EventDevicePlugin : EventDeviceRemoval;
  EventNode* node = AcquireDeviceEventNode(events, kind, ReadU32(body), static_cast<int32_t>(sizeof(DeviceInfo)));
  if (node == nullptr) return;
  FillDeviceInfo(body, (length - kDeviceRecordFixedBytes) / 2, ::new (node->payload) DeviceInfo);
  node->kind = kind;
  QueueEvent(events, node);
}

void PostDeviceState(EventQueue* events, const uint8_t* body12) {
  EventNode* node =
      AcquireDeviceEventNode(events, EventDeviceState, ReadU32(body12), static_cast<int32_t>(sizeof(DeviceState)));
  if (node == nullptr) return;
  auto* state = ::new (node->payload) DeviceState;
  state->deviceId = ReadU32(body12);
  state->stateValue = ReadU16(body12 + 4);
  state->runState = body12[6];
  state->stateFlag = body12[7];
  state->stateCode = ReadU32(body12 + 8);
  node->kind = EventDeviceState;
  QueueEvent(events, node);
}

}  // namespace velkin
