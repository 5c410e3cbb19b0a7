// Winsock start-up is counted: sessions and an application that uses Winsock
// itself start and stop it in any order without pulling it from under each
// other.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>

#include <gtest/gtest.h>

#include "simulator/engine/message_builders.h"
#include "tests/support/session_fixture.h"

namespace {

using namespace velkin;

// A UDP socket of the application's own: true while Winsock works for it.
bool ApplicationSocketWorks() {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return false;
  closesocket(s);
  return true;
}

TEST(SocketLayer, SessionsAndTheApplicationShareWinsock) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  auto engine = test::StartEngine();
  ASSERT_NE(engine, nullptr);
  {
    test::Session first(*engine);
    ASSERT_EQ(first.initResult(), VELKIN_OK);
    {
      test::Session second(*engine);
      ASSERT_EQ(second.initResult(), VELKIN_OK);
      ASSERT_TRUE(second.events.WaitForLink(1));
    }  // the second session ends: the first still receives
    ASSERT_TRUE(first.events.WaitForLink(1));
    const auto client = test::WaitForClient(*engine);
    ASSERT_TRUE(client.has_value());
    engine->SendAppMessage(0, sim::BuildDeviceStateMessage({77, 0, 0, 0, 0}), client->peer);
    EXPECT_TRUE(first.events.WaitUntil([&] {
      for (const auto& st : first.events.DeviceStates())
        if (st.deviceId == 77) return true;
      return false;
    }));
    EXPECT_TRUE(ApplicationSocketWorks());
  }
  // Both sessions ended: the application's own start-up still holds.
  EXPECT_TRUE(ApplicationSocketWorks());
  WSACleanup();
}

}  // namespace
