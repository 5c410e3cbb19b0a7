// A program run in the background for a test (for example `velkinctl
// monitor`): its stdout and stderr go to temporary files that the test reads
// while it runs; the test signals it and collects its exit status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velkin::test {

// The one way the tests start a program; the interface is the same on every
// platform (only the POSIX side exists so far: SimProcess has its own Windows
// side).
class ChildProcess {
 public:
  ChildProcess() = default;  // nothing runs until Start
  ChildProcess(const std::string& program, const std::vector<std::string>& args) { Start(program, args); }
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts program with args, stdin empty, stdout and stderr to fresh
  // temporary files. False when it cannot be started (or one still runs).
  bool Start(const std::string& program, const std::vector<std::string>& args);
  // Started and not yet seen to end.
  bool Started() const { return pid_ > 0; }
  // Sends `signal` and waits; the exit code, 128 + signal, or -1 when it did not end in time.
  int Stop(int signal, uint32_t timeoutMs = 15000);
  // Waits for the end up to timeoutMs (0: just looks); same results as Stop.
  int Wait(uint32_t timeoutMs);

  std::string Stdout() const;
  std::string Stderr() const;

 private:
  void RemoveFiles();

  std::string outPath_;
  std::string errPath_;
  int pid_ = -1;
};

// Polls `text()` until `done(text)` holds or timeoutMs passes; returns whether it held.
bool WaitForText(const std::function<std::string()>& text, const std::function<bool(const std::string&)>& done,
                 uint32_t timeoutMs);

// Times `needle` occurs in `haystack`.
size_t CountOf(const std::string& haystack, const std::string& needle);

}  // namespace velkin::test
