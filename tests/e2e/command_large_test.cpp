// Commands whose request or reply does not fit one datagram: uploads around
// the 8177-byte threshold and at the largest size, and replies that grow the
// response slots past their first 8192 bytes.
#include <gtest/gtest.h>

#include "simulator/engine/transfer_module.h"
#include "tests/support/command_bench.h"

namespace velkin::test {
namespace {

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 31 + seed) ^ (i >> 8));
  return b;
}

class LargeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bench.ready());
    sim::TransferModule::Install(bench.engine());
  }
  CommandBench bench;
};

TEST_F(LargeCommands, UploadOf8177BytesIsOneDatagramAnd8178AMultiFragmentMessage) {
  const std::vector<uint8_t> small = Pattern(8177, 1);
  bench.engine().ClearReceived();
  ASSERT_EQ(SetDeviceTouchSystemFile(kBenchDevice, small.data(), 8177, bench.handle()), VELKIN_OK);
  auto messages = ReceivedMatching(bench.engine(), [](const sim::ReceivedDatagram& d) { return d.bytes[0] == 0; });
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].bytes.size(), 8177u + 18 + 4);
  EXPECT_EQ(messages[0].bytes[5], 57);
  EXPECT_EQ(bench.service().Device(kBenchDevice)->touchSystemFile, small);

  const std::vector<uint8_t> large = Pattern(8178, 2);
  bench.engine().ClearReceived();
  ASSERT_EQ(SetDeviceScanPatternFile(kBenchDevice, large.data(), 8178, bench.handle()), VELKIN_OK);
  const auto received = bench.engine().Received();
  std::vector<size_t> fragments;
  int announces = 0;
  for (const auto& d : received) {
    EXPECT_NE(d.bytes[0], 0) << "a Message datagram went out";
    if (d.bytes[0] == 1) {
      ++announces;
      EXPECT_EQ(d.bytes.size(), 5u);
      EXPECT_EQ(d.bytes[4], 2) << "fragment count";
    }
    if (d.bytes[0] == 3) fragments.push_back(d.bytes.size());
  }
  EXPECT_GE(announces, 1);
  ASSERT_GE(fragments.size(), 2u);
  EXPECT_EQ(fragments[0], 8181u);
  EXPECT_EQ(fragments[1], 4u + 8196 - 8177);
  const auto request = bench.service().Requests().back();
  EXPECT_EQ(request.commandId, 58);
  EXPECT_EQ(request.message.size(), 8196u);
  EXPECT_EQ(request.tag, 2);
  EXPECT_EQ(bench.service().Device(kBenchDevice)->scanPatternFile, large);
}

TEST_F(LargeCommands, LargestUploadArrivesWhole) {
  const std::vector<uint8_t> file = Pattern(VELKIN_MAX_UPLOAD_BYTES, 3);
  ASSERT_EQ(SetDeviceTouchSystemFile(2, file.data(), VELKIN_MAX_UPLOAD_BYTES, bench.handle()), VELKIN_OK);
  EXPECT_EQ(bench.service().Device(2)->touchSystemFile, file);
  EXPECT_EQ(bench.service().Requests().back().message.size(), 2085135u);
  // A small command right after it.
  uint8_t process = 0;
  EXPECT_EQ(GetDeviceProcess(2, &process, bench.handle()), VELKIN_OK);
  EXPECT_EQ(process, 100);
}

// Replies larger than a slot's 8192 bytes grow it; smaller and larger ones
// after that are read correctly, for the general slot and a special one.
TEST_F(LargeCommands, RepliesLargerThanTheSlotGrowIt) {
  for (size_t blockSize : {20000u, 100u, 30000u, 8189u}) {
    SCOPED_TRACE(blockSize);
    const std::vector<uint8_t> block = Pattern(blockSize, static_cast<uint32_t>(blockSize));
    bench.service().UpdateDevice(1, [&](sim::SimDevice& d) { d.statusCode = block; });
    std::vector<uint8_t> buffer(blockSize, 0);
    int32_t size = static_cast<int32_t>(blockSize);
    ASSERT_EQ(GetDeviceStatusCode(1, buffer.data(), &size, bench.handle()), VELKIN_OK);
    EXPECT_EQ(size, static_cast<int32_t>(blockSize));
    EXPECT_EQ(buffer, block);
  }
  // A 9000-byte process reply is taken whole, and refused by the reader.
  bench.service().AddFault(59, PayloadFault(Pattern(9000, 9)));
  uint8_t process = 0xEE;
  EXPECT_EQ(GetDeviceProcess(1, &process, bench.handle()), VELKIN_BAD_REPLY);
  EXPECT_EQ(process, 0xEE);
  bench.service().AddFault(59, PayloadFault({33}));
  EXPECT_EQ(GetDeviceProcess(1, &process, bench.handle()), VELKIN_OK);
  EXPECT_EQ(process, 33);
}

}  // namespace
}  // namespace velkin::test
