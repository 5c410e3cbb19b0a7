// Command-line options of velkin-sim and its --help text.
#pragma once

#include <cstdint>
#include <string>

namespace velkin::sim {

struct SimOptions {
  std::string bind = "127.0.0.1";
  uint32_t bindAddress = 0;  // network byte order, from `bind`
  uint16_t port = 7550;      // 0: the system picks one (printed at start)
  int devices = 1;
  int screenWidth = 1920;
  int screenHeight = 1080;
  double rate = 120.0;       // touch frames per second; 0: no frames
  int minFingers = 1;
  int maxFingers = 10;
  int trail = 16;            // points per finger's path list
  std::string scriptPath;    // empty: no script
  double loss = 0.0;         // probabilities, 0..1
  double duplicate = 0.0;
  double reorder = 0.0;
  uint32_t delayMs = 0;
  uint64_t seed = 1;
  bool verbose = false;
  std::string replayPath;    // --replay: play a velkinctl recording instead of the scene
  double speed = 1.0;        // --replay's time factor
};

enum class ParseOutcome { Run, Help, Version, Error };

// Parses argv. On Error, *error holds one line (without the program name or
// a newline) that says what is wrong.
ParseOutcome ParseOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);

// The --help text, script format included.
const char* HelpText();

// The --version text: "velkin-sim X.Y.Z" and a newline.
const char* VersionText();

}  // namespace velkin::sim
