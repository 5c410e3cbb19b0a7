#include "bench/common/thread_clock.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace velkin::bench {

namespace {

// The kernel's per-thread CPU clock id, as pthread_getcpuclockid builds it
// (scheduler clock, per-thread flag): usable for any thread of the process.
clockid_t ThreadCpuClock(int tid) { return static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | 6u); }

// Fallback: the first field of schedstat is the thread's run time in ns.
int64_t SchedstatNs(int tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", tid);
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1;
  long long ns = -1;
  if (std::fscanf(f, "%lld", &ns) != 1) ns = -1;
  std::fclose(f);
  return ns;
}

}  // namespace

int64_t ThreadCpuNs(int tid) {
  timespec ts{};
  if (clock_gettime(ThreadCpuClock(tid), &ts) == 0)
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return SchedstatNs(tid);
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace velkin::bench
