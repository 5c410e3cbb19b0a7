// Files of velkinctl's process tests: a temporary path of the test process's
// own, and a JSON Lines file read back.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkinctl::test {

// $TMPDIR (or /tmp)/velkinctl-<pid>-<name>.
inline std::string TempFile(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/velkinctl-" + std::to_string(getpid()) + "-" +
         name;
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
