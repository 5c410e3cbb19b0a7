// The platform's datagram receive: oversized datagrams are reported, not cut
// short, and a cancel wins over datagrams that keep waiting.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "velkin/platform/platform.h"

namespace velkin::platform {
namespace {

struct Loopback {
  Loopback() {
    started = SocketLayerStart();
    receiver = UdpOpen();
    sender = UdpOpen();
    ok = receiver != kInvalidSocket && sender != kInvalidSocket && UdpBind(receiver, 0, 0) &&
         UdpLocalPort(receiver, &port) && port != 0;
    cancel = EventCreate();
  }
  ~Loopback() {
    UdpClose(receiver);
    UdpClose(sender);
    EventDestroy(cancel);
    if (started) SocketLayerStop();
  }
  void Send(size_t length, uint8_t fill) {
    std::vector<uint8_t> d(length, fill);
    UdpSendTo(sender, d.data(), d.size(), kLoopbackAddress, port);
  }
  Socket receiver = kInvalidSocket, sender = kInvalidSocket;
  uint16_t port = 0;
  Event* cancel = nullptr;
  bool started = false;
  bool ok = false;
};

TEST(PlatformReceive, DatagramLongerThanTheBufferIsReportedAndTheNextOneArrives) {
  Loopback l;
  ASSERT_TRUE(l.ok);
  l.Send(8193, 1);
  l.Send(8192, 2);
  std::vector<uint8_t> buffer(8192);
  size_t length = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_EQ(UdpReceive(l.receiver, buffer.data(), buffer.size(), &length, &address, &port, l.cancel),
            ReceiveResult::Truncated);
  ASSERT_EQ(UdpReceive(l.receiver, buffer.data(), buffer.size(), &length, &address, &port, l.cancel),
            ReceiveResult::Datagram);
  EXPECT_EQ(length, 8192u);
  EXPECT_EQ(buffer[8191], 2);
  EXPECT_EQ(address, kLoopbackAddress);
  uint16_t senderPort = 0;
  ASSERT_TRUE(UdpLocalPort(l.sender, &senderPort));
  EXPECT_EQ(port, senderPort);
}

TEST(PlatformReceive, CancelWinsOverWaitingDatagrams) {
  Loopback l;
  ASSERT_TRUE(l.ok);
  for (int i = 0; i < 100; ++i) l.Send(16, static_cast<uint8_t>(i));
  EventSignal(l.cancel);
  std::vector<uint8_t> buffer(64);
  size_t length = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_EQ(UdpReceive(l.receiver, buffer.data(), buffer.size(), &length, &address, &port, l.cancel),
            ReceiveResult::Cancelled);
  // The cancel is taken: the waiting datagrams come next.
  EXPECT_EQ(UdpReceive(l.receiver, buffer.data(), buffer.size(), &length, &address, &port, l.cancel),
            ReceiveResult::Datagram);
}

TEST(PlatformReceive, CancelWakesABlockedReceive) {
  Loopback l;
  ASSERT_TRUE(l.ok);
  std::thread canceller([&] {
    // The canceller's pace: most likely the receive blocks first; a cancel
    // that comes before it is taken all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EventSignal(l.cancel);
  });
  std::vector<uint8_t> buffer(64);
  size_t length = 0;
  uint32_t address = 0;
  uint16_t port = 0;
  EXPECT_EQ(UdpReceive(l.receiver, buffer.data(), buffer.size(), &length, &address, &port, l.cancel),
            ReceiveResult::Cancelled);
  canceller.join();
}

}  // namespace
}  // namespace velkin::platform
