#include "tests/support/sim_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace velkin::test {

namespace {

std::string TempPath(const char* what) {
  static std::atomic<int> counter{0};
  const char* dir = std::getenv("TMPDIR");
  std::ostringstream path;
  path << (dir != nullptr && *dir != '\0' ? dir : "/tmp") << "/velkin-sim-" << getpid() << "-" << ++counter << "."
       << what;
  return path.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
          const std::string& errPath) {
  std::vector<std::string> all;
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int r = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return r == 0 ? pid : -1;
}

// Waits for `pid` up to timeoutMs. Returns the exit code (128 + signal), or -1.
int WaitPid(int pid, uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

SimProcess::SimProcess(std::string program)
    : program_(std::move(program)), outPath_(TempPath("out")), errPath_(TempPath("err")) {}

SimProcess::~SimProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitPid(pid_, 5000);
  }
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
}

bool SimProcess::Start(const std::vector<std::string>& args, std::string* error, uint32_t timeoutMs) {
  port_ = 0;
  pid_ = Spawn(program_, args, outPath_, errPath_);
  if (pid_ <= 0) {
    *error = "cannot start " + program_;
    pid_ = -1;
    return false;
  }
  const std::string marker = "listening on ";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string out = Stdout();
    const size_t at = out.find(marker);
    const size_t end = at == std::string::npos ? at : out.find('\n', at);
    if (end != std::string::npos) {
      const std::string endpoint = out.substr(at + marker.size(), end - at - marker.size());
      const size_t colon = endpoint.rfind(':');
      port_ = static_cast<uint16_t>(std::atoi(endpoint.c_str() + colon + 1));
      return true;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "the simulator ended at start: " + Stderr();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *error = "the simulator did not say where it listens";
  return false;
}

int SimProcess::Stop(int signal, uint32_t timeoutMs) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  return Wait(timeoutMs);
}

int SimProcess::Wait(uint32_t timeoutMs) {
  if (pid_ <= 0) return -1;
  const int code = WaitPid(pid_, timeoutMs);
  if (code >= 0) pid_ = -1;
  return code;
}

std::string SimProcess::Stdout() const { return ReadFile(outPath_); }
std::string SimProcess::Stderr() const { return ReadFile(errPath_); }

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, uint32_t timeoutMs) {
  const std::string outPath = TempPath("out");
  const std::string errPath = TempPath("err");
  ProgramResult result;
  const int pid = Spawn(program, args, outPath, errPath);
  if (pid > 0) {
    result.exitCode = WaitPid(pid, timeoutMs);
    if (result.exitCode < 0) {
      kill(pid, SIGKILL);
      WaitPid(pid, 5000);
    }
  }
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

}  // namespace velkin::test
