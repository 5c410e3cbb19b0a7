// winsock_receive_errors.h - what the Windows receive does with each error of
// recvfrom. A pure function of the error code (the codes are Winsock's stable
// numbers), so that it is tested on every platform: some of these errors,
// such as the ICMP "port unreachable" report, cannot be produced on demand.
#pragma once

#include "velkin/platform/platform.h"

namespace velkin::platform {

enum class ReceiveErrorAction {
  WaitForData,    // nothing waiting: block on the socket and the cancel event
  RetryNow,       // interrupted: call recvfrom again at once
  Report,         // return the ReceiveResult that goes with it
};

struct ReceiveErrorClass {
  ReceiveErrorAction action;
  ReceiveResult result;  // meaningful for Report only
};

namespace wsa {
constexpr int kInterrupted = 10004;         // WSAEINTR
constexpr int kBadHandle = 10009;           // WSAEBADF
constexpr int kWouldBlock = 10035;          // WSAEWOULDBLOCK
constexpr int kInProgress = 10036;          // WSAEINPROGRESS
constexpr int kNotSocket = 10038;           // WSAENOTSOCK
constexpr int kMessageSize = 10040;         // WSAEMSGSIZE
constexpr int kNetworkReset = 10052;        // WSAENETRESET
constexpr int kConnectionReset = 10054;     // WSAECONNRESET
constexpr int kShutDown = 10058;            // WSAESHUTDOWN
constexpr int kNotInitialised = 10093;      // WSANOTINITIALISED
}  // namespace wsa

// WSAEMSGSIZE: the datagram was longer than the buffer and is gone (Truncated).
// WSAECONNRESET / WSAENETRESET: an ICMP "port unreachable" (or TTL expired)
// for an earlier send - the socket is fine and the report is consumed, so the
// caller receives again (Error, which the session counts); never an end, and
// never a busy loop. A socket that is closed or never was: Closed.
constexpr ReceiveErrorClass ClassifyReceiveError(int error) {
  switch (error) {
    case wsa::kWouldBlock:
    case wsa::kInProgress:
      return {ReceiveErrorAction::WaitForData, ReceiveResult::Error};
    case wsa::kInterrupted:
      return {ReceiveErrorAction::RetryNow, ReceiveResult::Error};
    case wsa::kMessageSize:
      return {ReceiveErrorAction::Report, ReceiveResult::Truncated};
    case wsa::kBadHandle:
    case wsa::kNotSocket:
    case wsa::kShutDown:
    case wsa::kNotInitialised:
      return {ReceiveErrorAction::Report, ReceiveResult::Closed};
    default:  // the resets included
      return {ReceiveErrorAction::Report, ReceiveResult::Error};
  }
}

}  // namespace velkin::platform
