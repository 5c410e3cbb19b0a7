// Stop requests for the program's main loop.
//   Linux: SIGINT and SIGTERM, blocked in every thread and taken synchronously
//   by the main loop.
//   Windows: Ctrl+C, Ctrl+Break or closing the console, and a line "stop" on
//   standard input (what tests send: a POSIX signal does not reach a program
//   running under wine as a console event).
// A script's quit event stops the program on both.
#pragma once

#include <cstdint>

namespace velkin::sim {

// Sets up the stop requests: call before starting any thread.
void ListenForStopRequests();

// Waits up to timeoutUs microseconds for a stop request; returns what asked
// for the stop ("SIGINT", "SIGTERM", ...), or null when the time ran out.
const char* WaitForStopRequest(uint64_t timeoutUs);

}  // namespace velkin::sim
