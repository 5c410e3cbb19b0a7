// Runs the velkin-sim program as a separate process for the tests: starts it,
// learns its port from its "listening on" line, signals it and collects its
// exit status and output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace velkin::test {

class SimProcess {
 public:
  explicit SimProcess(std::string program);
  ~SimProcess();  // kills the process if it still runs
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts the program with `args` and waits (up to timeoutMs) until it
  // prints that it listens. False, with a reason in *error, when it exits or
  // stays silent instead.
  bool Start(const std::vector<std::string>& args, std::string* error, uint32_t timeoutMs = 15000);
  bool Running() const { return child_.Started(); }
  uint16_t Port() const { return port_; }

  // Sends `signal` (on Windows the stop line, as ChildProcess::Stop) and waits
  // for the exit; returns the exit code, 128 + the signal number when a signal
  // ended it, or -1 when it did not end in time.
  int Stop(int signal, uint32_t timeoutMs = 15000);
  // Waits for the process to end by itself; same results as Stop.
  int Wait(uint32_t timeoutMs);

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  std::string program_;
  uint16_t port_ = 0;
  ChildProcess child_;
};

struct ProgramResult {
  int exitCode = -1;  // as SimProcess::Wait
  std::string out;
  std::string err;
};

// Runs the program to its end (killing it after timeoutMs), its standard input empty.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         uint32_t timeoutMs = 15000);

// A UDP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeUdpPort();

}  // namespace velkin::test
