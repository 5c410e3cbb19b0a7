// With the service on this machine, the session's sockets listen on the
// loopback address only: nothing outside the machine can reach them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/session_fixture.h"

namespace velkin {
namespace {

// The local address (as /proc/net/udp prints it) of the UDP socket bound to
// port, or "" when there is none.
std::string LocalAddressOfUdpPort(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // header
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local.size() == 13 && local.substr(8) == wanted) return local.substr(0, 8);
  }
  return "";
}

TEST(LoopbackBind, EverySocketThatTalksToALocalServiceListensOn127001Only) {
  auto engine = test::StartEngine();
  ASSERT_TRUE(engine);
  test::Session s(*engine);
  ASSERT_TRUE(s.events.WaitForLink(1));
  // The hello's source, and the source of the requests.
  DeviceInfo list[4];
  int32_t count = 4;
  GetDeviceList(list, &count, s.handle());
  ASSERT_TRUE(engine->WaitForReceived(
      [](const sim::ReceivedDatagram& d) { return !d.bytes.empty() && d.bytes[0] == 0; }, test::kWaitMs));
  std::set<uint16_t> ports;
  for (const auto& d : engine->Received()) ports.insert(d.from.port);
  ASSERT_GE(ports.size(), 1u);
  for (uint16_t port : ports) {
    SCOPED_TRACE(port);
    EXPECT_EQ(LocalAddressOfUdpPort(port), "0100007F");  // 127.0.0.1 as the kernel prints it
  }
}

}  // namespace
}  // namespace velkin
