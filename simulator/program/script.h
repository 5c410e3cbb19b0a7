// The event script of velkin-sim: a line-based list of timed events (format
// in the --help text and simulator/README.md), and the schedule that hands
// them out once their time has come.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkin::sim {

enum class ScriptAction { Plug, Unplug, State, Keys, Broadcast, Fingers, Touches, Bye, Repeat, Quit };

struct ScriptEvent {
  uint64_t atMs = 0;  // since the start of the script (or of its last repeat)
  ScriptAction action = ScriptAction::Quit;
  uint32_t device = 0;     // plug, unplug, state
  uint8_t runState = 0;    // state
  uint32_t code = 0;       // state: error code
  uint8_t flag = 0;        // state
  uint16_t value = 0;      // state
  std::array<int32_t, 3> modifiers{};  // keys; 0 for none
  std::array<int32_t, 5> keys{};       // keys; 0 for none
  uint32_t broadcastValue = 0;         // broadcast
  int minFingers = 0;                  // fingers
  int maxFingers = 0;
  bool on = true;                      // touches
  int line = 0;                        // line in the file, for messages
};

// The largest script file read (a script of a few hundred lines is a few KB).
constexpr size_t kMaxScriptBytes = 1024 * 1024;

// Parses a whole script. On failure *error is "LINE: what is wrong".
bool ParseScript(const std::string& text, std::vector<ScriptEvent>* events, std::string* error);
// Reads and parses a file. On failure *error is "FILE: ..." or "FILE:LINE: ...".
bool LoadScript(const std::string& path, std::vector<ScriptEvent>* events, std::string* error);

const char* ActionName(ScriptAction action);

// Hands out the events in order as their time comes; `repeat` starts over.
class ScriptSchedule {
 public:
  ScriptSchedule() = default;
  ScriptSchedule(std::vector<ScriptEvent> events, uint64_t startMs);
  // The next event due at nowMs, if any (a `repeat` is handled here and not
  // returned). Call until it returns false.
  bool NextDue(uint64_t nowMs, ScriptEvent* event);
  // When the next event falls due (UINT64_MAX when none is left).
  uint64_t NextAtMs() const;

 private:
  std::vector<ScriptEvent> events_;
  size_t next_ = 0;
  uint64_t baseMs_ = 0;
};

}  // namespace velkin::sim
