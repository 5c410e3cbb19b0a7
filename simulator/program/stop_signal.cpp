#include "simulator/program/stop_signal.h"

#include <signal.h>
#include <time.h>

namespace velkin::sim {

namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal(uint64_t timeoutUs) {
  const sigset_t set = StopSet();
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
  wait.tv_nsec = static_cast<long>(timeoutUs % 1000000) * 1000L;
  const int signal = sigtimedwait(&set, nullptr, &wait);
  return signal > 0 ? signal : 0;
}

}  // namespace velkin::sim
