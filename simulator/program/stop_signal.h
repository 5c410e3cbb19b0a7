// SIGINT and SIGTERM as a stop request: blocked in every thread and taken
// synchronously by the main loop, so the simulator can stop cleanly.
#pragma once

#include <cstdint>

namespace velkin::sim {

// Blocks SIGINT and SIGTERM in the calling thread and in every thread it
// starts afterwards. Call before starting any thread.
void BlockStopSignals();

// Waits up to timeoutUs microseconds for SIGINT or SIGTERM; returns the signal number, or
// 0 when the time ran out.
int WaitForStopSignal(uint64_t timeoutUs);

}  // namespace velkin::sim
