#include <signal.h>
#include <time.h>

#include "simulator/program/stop_request.h"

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

void ListenForStopRequests() {
  const sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

const char* WaitForStopRequest(uint64_t timeoutUs) {
  const sigset_t set = StopSet();
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(timeoutUs / 1000000);
  wait.tv_nsec = static_cast<long>(timeoutUs % 1000000) * 1000L;
  const int signal = sigtimedwait(&set, nullptr, &wait);
  if (signal == SIGINT) return "SIGINT";
  if (signal == SIGTERM) return "SIGTERM";
  return nullptr;
}

}  // namespace velkin::sim
