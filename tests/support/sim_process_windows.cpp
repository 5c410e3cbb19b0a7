// SimProcess on Windows: CreateProcessW with standard output and error in
// files. A POSIX signal has no Windows counterpart that reaches a program
// under wine, so Stop writes the program's stop line ("stop") to its
// standard input instead, whatever the signal.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/sim_process.h"

namespace velkin::test {

namespace {

struct Child {
  HANDLE process = nullptr;
  HANDLE input = nullptr;  // write end of the child's standard input, or null
};

// The running children, by the number handed out as pid_.
Child gChildren[64];
std::atomic<int> gNextChild{1};

std::string TempPath(const char* what) {
  static std::atomic<int> counter{0};
  char dir[MAX_PATH + 1] = {};
  if (GetTempPathA(sizeof dir, dir) == 0) dir[0] = '\0';
  std::ostringstream path;
  path << dir << "velkin-sim-" << GetCurrentProcessId() << "-" << ++counter << "." << what;
  return path.str();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Quotes one argument the way the C runtime splits a command line.
std::wstring Quote(const std::string& arg) {
  const std::wstring w = Widen(arg);
  if (!w.empty() && w.find_first_of(L" \t\"") == std::wstring::npos) return w;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : w) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE OpenForChild(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(Widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Starts the program; *input receives the write end of its standard input
// when withInput, else its input is empty. Returns the process handle or null.
HANDLE Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& outPath,
             const std::string& errPath, bool withInput, HANDLE* input) {
  std::wstring line = Quote(program);
  for (const auto& a : args) line += L" " + Quote(a);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return nullptr;
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);  // the parent's end stays here
  HANDLE out = OpenForChild(outPath, true);
  HANDLE err = OpenForChild(errPath, true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = readEnd;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(readEnd);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!ok) {
    CloseHandle(writeEnd);
    return nullptr;
  }
  CloseHandle(pi.hThread);
  if (withInput) {
    *input = writeEnd;
  } else {
    CloseHandle(writeEnd);  // the program reads an empty input
  }
  return pi.hProcess;
}

// Waits for the process up to timeoutMs: its exit code, or -1.
int WaitProcess(HANDLE process, uint32_t timeoutMs) {
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) return -1;
  return static_cast<int>(code);
}

void Kill(HANDLE process) {
  TerminateProcess(process, 137);
  WaitForSingleObject(process, 5000);
}

Child* Find(int pid) { return pid > 0 && pid < 64 ? &gChildren[pid] : nullptr; }

void Release(Child* c) {
  if (c->input != nullptr) CloseHandle(c->input);
  if (c->process != nullptr) CloseHandle(c->process);
  *c = Child{};
}

}  // namespace

SimProcess::SimProcess(std::string program)
    : program_(std::move(program)), outPath_(TempPath("out")), errPath_(TempPath("err")) {}

SimProcess::~SimProcess() {
  if (Child* c = Find(pid_)) {
    if (c->process != nullptr) Kill(c->process);
    Release(c);
  }
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
}

bool SimProcess::Start(const std::vector<std::string>& args, std::string* error, uint32_t timeoutMs) {
  port_ = 0;
  const int slot = gNextChild.fetch_add(1);
  if (slot >= 64) {
    *error = "too many programs started by one test program";
    return false;
  }
  Child& c = gChildren[slot];
  c.process = Spawn(program_, args, outPath_, errPath_, true, &c.input);
  if (c.process == nullptr) {
    *error = "cannot start " + program_;
    return false;
  }
  pid_ = slot;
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
    if (WaitForSingleObject(c.process, 0) == WAIT_OBJECT_0) {
      Release(&c);
      pid_ = -1;
      *error = "the simulator ended at start: " + Stderr();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  *error = "the simulator did not say where it listens";
  return false;
}

int SimProcess::Stop(int, uint32_t timeoutMs) {
  Child* c = Find(pid_);
  if (c == nullptr || c->process == nullptr) return -1;
  static const char kStop[] = "stop\n";
  DWORD written = 0;
  if (c->input != nullptr) WriteFile(c->input, kStop, sizeof kStop - 1, &written, nullptr);
  return Wait(timeoutMs);
}

int SimProcess::Wait(uint32_t timeoutMs) {
  Child* c = Find(pid_);
  if (c == nullptr || c->process == nullptr) return -1;
  const int code = WaitProcess(c->process, timeoutMs);
  if (code >= 0) {
    Release(c);
    pid_ = -1;
  }
  return code;
}

std::string SimProcess::Stdout() const { return ReadFile(outPath_); }
std::string SimProcess::Stderr() const { return ReadFile(errPath_); }

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args, uint32_t timeoutMs) {
  const std::string outPath = TempPath("out");
  const std::string errPath = TempPath("err");
  ProgramResult result;
  HANDLE process = Spawn(program, args, outPath, errPath, false, nullptr);
  if (process != nullptr) {
    result.exitCode = WaitProcess(process, timeoutMs);
    if (result.exitCode < 0) Kill(process);
    CloseHandle(process);
  }
  result.out = ReadFile(outPath);
  result.err = ReadFile(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return result;
}

}  // namespace velkin::test
