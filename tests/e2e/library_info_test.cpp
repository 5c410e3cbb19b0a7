// The exports that describe the library rather than a session: the version,
// the result texts, and the argument rules of the session counters.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/support/session_fixture.h"

namespace velkin {
namespace {

TEST(GetLibraryVersion, IsTheHeadersVersion) {
  EXPECT_EQ(GetLibraryVersion(), static_cast<uint32_t>(VELKIN_VERSION));
  EXPECT_EQ(VELKIN_VERSION >> 16, VELKIN_VERSION_MAJOR);
  EXPECT_EQ((VELKIN_VERSION >> 8) & 0xFF, VELKIN_VERSION_MINOR);
  EXPECT_EQ(VELKIN_VERSION & 0xFF, VELKIN_VERSION_PATCH);
}

TEST(GetResultText, EveryCodeHasItsOwnTextAndOthersOneFixedText) {
  struct Case {
    SdkResult code;
    const char* contains;
  } cases[] = {
      {VELKIN_OK, "success"},
      {VELKIN_NULL_HANDLE, "service status 2"},
      {VELKIN_ALREADY_INITIALISED, "service status 3"},
      {VELKIN_SEND_FAILED, "service status 4"},
      {VELKIN_NOT_CONNECTED, "service status 5"},
      {VELKIN_TIMEOUT, "timeout (or service status 8)"},
      {VELKIN_SOCKET_STARTUP, "service status 12"},
      {VELKIN_BIND_FAILED, "service status 13"},
      {VELKIN_BAD_REPLY, "service status 14"},
      {VELKIN_TOO_LARGE, "service status 15"},
      {VELKIN_INVALID_ARGUMENT, "service status 16"},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const char* text = GetResultText(c.code);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::strstr(text, c.contains), nullptr) << text;
    EXPECT_TRUE(seen.insert(text).second) << "shared text: " << text;
  }
  const std::string other = GetResultText(1);
  EXPECT_EQ(seen.count(other), 0u);
  for (SdkResult r : {-1, 6, 7, 9, 17, 777, INT32_MIN, INT32_MAX}) EXPECT_EQ(other, GetResultText(r)) << r;
}

TEST(GetSessionStatistics, ChecksItsArgumentsAndWorksWithTheLinkDown) {
  VelkinStatistics stats{};
  stats.size = sizeof stats;
  EXPECT_EQ(GetSessionStatistics(&stats, nullptr), VELKIN_NULL_HANDLE);

  // No service listens on this port: the link stays down.
  SdkUser* session = nullptr;
  ASSERT_EQ(InitSdkUser(sim::LoopbackAddress(), 9, nullptr, &session), VELKIN_OK);
  EXPECT_EQ(GetSessionStatistics(nullptr, session), VELKIN_INVALID_ARGUMENT);
  VelkinStatistics small{};
  small.size = VELKIN_STATISTICS_V1_SIZE - 1;
  small.datagramsSent = 12345;
  EXPECT_EQ(GetSessionStatistics(&small, session), VELKIN_INVALID_ARGUMENT);
  EXPECT_EQ(small.datagramsSent, 12345u) << "nothing written on 16";

  stats.reserved = 99;
  EXPECT_EQ(GetSessionStatistics(&stats, session), VELKIN_OK);
  EXPECT_EQ(stats.size, sizeof stats);
  EXPECT_EQ(stats.reserved, 0u);
  EXPECT_EQ(stats.linkUps, 0u);
  FreeSdkUser(&session);
}

}  // namespace
}  // namespace velkin
