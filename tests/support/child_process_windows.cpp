// ChildProcess on Windows: CreateProcessW with standard output and error in
// files and standard input a pipe. A POSIX signal has no Windows counterpart
// that reaches a program under wine, so Stop writes the programs' stop line
// ("stop") to its standard input instead, whatever the signal.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>

#include "tests/support/child_process.h"

namespace velkin::test {

namespace {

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
    if (c == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

HANDLE OpenForChild(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

std::string TempFolder() {
  char dir[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(sizeof dir, dir);
  std::string folder(dir, n > MAX_PATH ? 0 : n);
  std::replace(folder.begin(), folder.end(), '\\', '/');
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder.empty() ? "." : folder;
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

bool ChildProcess::StartOnce(const std::string& program, const std::vector<std::string>& args) {
  RemoveFiles();
  outPath_ = TempPath("out");
  errPath_ = TempPath("err");
  std::wstring line = Quote(program);
  for (const auto& a : args) line += L" " + Quote(a);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
    startError_ = "CreatePipe failed, error " + std::to_string(GetLastError());
    return false;
  }
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, 0);  // the test's end stays here
  HANDLE out = OpenForChild(outPath_);
  HANDLE err = OpenForChild(errPath_);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = readEnd;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  const DWORD error = ok ? 0 : GetLastError();
  CloseHandle(readEnd);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!ok) {
    startError_ = "CreateProcessW failed, error " + std::to_string(error);
    CloseHandle(writeEnd);
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = reinterpret_cast<intptr_t>(pi.hProcess);
  input_ = reinterpret_cast<intptr_t>(writeEnd);
  return true;
}

ChildProcess::~ChildProcess() {
  Kill();
  CloseInput();
  RemoveFiles();
}

void ChildProcess::Kill() {
  if (process_ == 0) return;
  TerminateProcess(AsHandle(process_), 137);
  Wait(5000);
}

void ChildProcess::CloseInput() {
  if (input_ == 0) return;
  CloseHandle(AsHandle(input_));
  input_ = 0;
}

int ChildProcess::Stop(int, uint32_t timeoutMs) {
  if (process_ == 0) return -1;
  static const char kStop[] = "stop\n";
  DWORD written = 0;
  if (input_ != 0) WriteFile(AsHandle(input_), kStop, sizeof kStop - 1, &written, nullptr);
  return Wait(timeoutMs);
}

int ChildProcess::Wait(uint32_t timeoutMs) {
  if (process_ == 0) return -1;
  const HANDLE process = AsHandle(process_);
  if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  const bool known = GetExitCodeProcess(process, &code) != 0;
  CloseHandle(process);
  process_ = 0;
  CloseInput();
  return known ? static_cast<int>(code) : -1;
}

}  // namespace velkin::test
