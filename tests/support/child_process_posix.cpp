#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/child_process.h"

extern char** environ;

namespace velkin::test {

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

long ProcessId() { return static_cast<long>(getpid()); }

bool ChildProcess::StartOnce(const std::string& program, const std::vector<std::string>& args) {
  RemoveFiles();
  outPath_ = TempPath("out");
  errPath_ = TempPath("err");
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  if (failed == 0 && pid > 0)
    process_ = pid;
  else
    startError_ = std::strerror(failed != 0 ? failed : ECHILD);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return process_ != 0;
}

ChildProcess::~ChildProcess() {
  Kill();
  RemoveFiles();
}

void ChildProcess::Kill() {
  if (process_ == 0) return;
  kill(static_cast<pid_t>(process_), SIGKILL);
  Wait(5000);
}

void ChildProcess::CloseInput() {}  // it is /dev/null

int ChildProcess::Stop(int signal, uint32_t timeoutMs) {
  if (process_ == 0) return -1;
  kill(static_cast<pid_t>(process_), signal);
  return Wait(timeoutMs);
}

int ChildProcess::Wait(uint32_t timeoutMs) {
  if (process_ == 0) return -1;
  const pid_t pid = static_cast<pid_t>(process_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      process_ = 0;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a poll for the exit
  }
}

}  // namespace velkin::test
