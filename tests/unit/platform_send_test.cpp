// The platform's datagram send: a socket that several threads send on at once
// takes every datagram (the link's send socket carries requests from the
// callers' threads, bitmaps from the receiver and heartbeats from the manager).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "velkin/platform/platform.h"

namespace velkin::platform {
namespace {

TEST(PlatformSend, EverySendOfThreadsSharingASocketIsTaken) {
  const bool started = SocketLayerStart();
  Socket receiver = UdpOpen();
  Socket sender = UdpOpen();
  uint16_t port = 0;
  ASSERT_TRUE(receiver != kInvalidSocket && sender != kInvalidSocket && UdpBind(receiver, 0, 0) &&
              UdpLocalPort(receiver, &port));
  UdpSetReceiveBuffer(receiver, 4 << 20);
  Event* cancel = EventCreate();
  std::thread drain([&] {
    std::vector<uint8_t> buffer(64);
    size_t length = 0;
    uint32_t address = 0;
    uint16_t from = 0;
    while (UdpReceive(receiver, buffer.data(), buffer.size(), &length, &address, &from, cancel) !=
           ReceiveResult::Cancelled) {
    }
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      const uint8_t datagram[18] = {static_cast<uint8_t>(t)};
      for (int i = 0; i < kEach; ++i)
        if (!UdpSendTo(sender, datagram, sizeof datagram, kLoopbackAddress, port)) refused.fetch_add(1);
    });
  for (auto& s : senders) s.join();
  EventSignal(cancel);
  drain.join();
  EXPECT_EQ(refused.load(), 0) << "of " << kThreads * kEach << " sends";
  UdpClose(receiver);
  UdpClose(sender);
  EventDestroy(cancel);
  if (started) SocketLayerStop();
}

}  // namespace
}  // namespace velkin::platform
