// The simulator's --verbose log: each line is "velkin-sim: " and the text on
// stderr, or nothing when the log is off. The engine and the velkin-sim
// program write through it.
#pragma once

#if defined(__MINGW32__)
// mingw's C++ runtime formats with its own ISO printf (%zu and friends).
#define VELKIN_SIM_PRINTF(formatIndex, firstArg) __attribute__((format(gnu_printf, formatIndex, firstArg)))
#elif defined(__GNUC__)
#define VELKIN_SIM_PRINTF(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#else
#define VELKIN_SIM_PRINTF(formatIndex, firstArg)
#endif

namespace velkin::sim {

class VerboseLog {
 public:
  explicit VerboseLog(bool on = false) : on_(on) {}
  bool On() const { return on_; }
  // Prints one line, printf-style, when the log is on.
  void operator()(const char* format, ...) const VELKIN_SIM_PRINTF(2, 3);

 private:
  bool on_;
};

}  // namespace velkin::sim
