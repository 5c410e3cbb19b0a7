// What the Windows receive does with each Winsock error of recvfrom. A pure
// table, checked on every platform: the ICMP reset in particular cannot be
// produced on demand (wine reports a timeout instead).
#include <gtest/gtest.h>

#include "velkin/platform/winsock_receive_errors.h"

namespace velkin::platform {
namespace {

TEST(ReceiveErrorClass, EachWinsockErrorHasItsAction) {
  struct Case {
    int error;
    ReceiveErrorAction action;
    ReceiveResult result;  // for Report
  };
  const Case cases[] = {
      {10035, ReceiveErrorAction::WaitForData, ReceiveResult::Error},  // WSAEWOULDBLOCK: nothing waiting
      {10004, ReceiveErrorAction::RetryNow, ReceiveResult::Error},     // WSAEINTR
      {10040, ReceiveErrorAction::Report, ReceiveResult::Truncated},   // WSAEMSGSIZE: never a cut datagram
      // ICMP "port unreachable" for an earlier hello: receive again, counted,
      // never the end of the receiver.
      {10054, ReceiveErrorAction::Report, ReceiveResult::Error},  // WSAECONNRESET
      {10052, ReceiveErrorAction::Report, ReceiveResult::Error},  // WSAENETRESET
      {10038, ReceiveErrorAction::Report, ReceiveResult::Closed},  // WSAENOTSOCK
      {10009, ReceiveErrorAction::Report, ReceiveResult::Closed},  // WSAEBADF
      {10093, ReceiveErrorAction::Report, ReceiveResult::Closed},  // WSANOTINITIALISED
      {10055, ReceiveErrorAction::Report, ReceiveResult::Error},   // WSAENOBUFS: anything else
  };
  for (const Case& c : cases) {
    const ReceiveErrorClass got = ClassifyReceiveError(c.error);
    EXPECT_EQ(got.action, c.action) << "error " << c.error;
    if (c.action == ReceiveErrorAction::Report) {
      EXPECT_EQ(got.result, c.result) << "error " << c.error;
    }
  }
}

}  // namespace
}  // namespace velkin::platform
