// The reply payload readers, driven directly with payloads a service could
// send: what the caller's records hold after a refused payload.
#include <gtest/gtest.h>

#include <vector>

#include "simulator/engine/message_builders.h"
#include "velkin/commands/reply_readers.h"

namespace velkin {
namespace {

std::vector<uint8_t> DeviceListPayload(int declared, int records) {
  std::vector<uint8_t> p{static_cast<uint8_t>(declared)};
  for (int i = 0; i < records; ++i) {
    const auto r = sim::BuildDeviceRecord(sim::SampleDeviceInfo(static_cast<uint32_t>(i + 1)));
    p.insert(p.end(), r.begin(), r.end());
  }
  return p;
}

// On a refused list, *count says how many leading entries are valid.
TEST(ReplyReaders, DeviceListCountSaysHowManyEntriesAreValid) {
  const struct {
    const char* name;
    std::vector<uint8_t> payload;
    SdkResult result;
    int32_t count;
  } cases[] = {
      {"empty payload (found by fuzz_replies)", {}, VELKIN_BAD_REPLY, 0},
      {"two records", DeviceListPayload(2, 2), VELKIN_OK, 2},
      {"three declared, two sent", DeviceListPayload(3, 2), VELKIN_BAD_REPLY, 2},
      {"none declared", DeviceListPayload(0, 0), VELKIN_OK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DeviceInfo> list(4);
    int32_t count = 4;
    EXPECT_EQ(ReadDeviceListReply(c.payload.data(), static_cast<int32_t>(c.payload.size()), list.data(), &count),
              c.result);
    EXPECT_EQ(count, c.count);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(list[static_cast<size_t>(i)].deviceId, static_cast<uint32_t>(i + 1));
  }
}

}  // namespace
}  // namespace velkin
