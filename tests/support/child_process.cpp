// What ChildProcess's two platform files share.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"

namespace velkin::test {

namespace {

std::string ReadAll(const std::string& path) {
  if (path.empty()) return {};
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string TempPath(const char* what) {
  static std::atomic<int> counter{0};
  std::ostringstream path;
  path << TempFolder() << "/velkin-child-" << ProcessId() << "-" << ++counter << "." << what;
  return path.str();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args) {
  if (process_ != 0) return false;
  constexpr int kAttempts = 3;
  for (int attempt = 1;; ++attempt) {
    startError_.clear();
    if (StartOnce(program, args)) return true;
    if (attempt == kAttempts) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a pause before the next try
  }
}

std::string ChildProcess::Stdout() const { return ReadAll(outPath_); }
std::string ChildProcess::Stderr() const { return ReadAll(errPath_); }

void ChildProcess::RemoveFiles() {
  if (!outPath_.empty()) std::remove(outPath_.c_str());
  if (!errPath_.empty()) std::remove(errPath_.c_str());
}

bool WaitForText(const std::function<std::string()>& text, const std::function<bool(const std::string&)>& done,
                 uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done(text())) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a poll for the text
  }
}

size_t CountOf(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace velkin::test
