// Thread ids and per-thread CPU clocks of this process, for measuring what
// the library's own threads spend (they are not ours to instrument).
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/process_threads.h"

namespace velkin::bench {

using velkin::testing::CurrentThreadId;
using velkin::testing::NewThreadIds;
using velkin::testing::ProcessThreadIds;

// CPU time (user + system) that thread `tid` of this process has used, in
// nanoseconds, from its thread CPU clock; -1 when the thread is gone.
int64_t ThreadCpuNs(int tid);

// Monotonic wall clock in nanoseconds (the clock that frames carry).
int64_t MonotonicNs();

}  // namespace velkin::bench
