// Fuzzes the device information record decoder: the input is one record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "velkin/events/device_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  const auto length = static_cast<int32_t>(size);
  DeviceInfo info;
  const bool accepted = velkin::DecodeDeviceRecord(data, length, &info);
  const int32_t recordLength = velkin::DeviceRecordLength(data, length);
  if (accepted != (recordLength == length)) std::abort();
  if (accepted) {
    const int32_t n = (length - velkin::kDeviceRecordFixedBytes) / 2;
    if (info.name[n == 0 ? 0 : n - 1] != 0) std::abort();  // the name is always terminated
  }
  return 0;
}
