// Files of velkinctl's process tests: a temporary path of the test process's
// own, and a JSON Lines file read back.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"

namespace velkinctl::test {

// <temporary folder>/velkinctl-<pid>-<name> ($TMPDIR or /tmp on Linux).
inline std::string TempFile(const std::string& name) {
  return velkin::test::TempFolder() + "/velkinctl-" + std::to_string(velkin::test::ProcessId()) + "-" + name;
}

// Output with its line ends as "\n": velkin-sim.exe writes its lines in the C
// runtime's text mode, "\r\n" (velkinctl writes "\n" everywhere).
inline std::string UnixLines(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') out.push_back(text[i]);
  return out;
}

// Every line of a JSON Lines file, parsed.
inline std::vector<nlohmann::json> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  std::string text;
  while (std::getline(in, text)) lines.push_back(nlohmann::json::parse(text));
  return lines;
}

}  // namespace velkinctl::test
