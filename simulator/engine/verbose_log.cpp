/*
 * Writes one prefixed printf-style line to stderr per call, returning before it touches the
 * arguments when logging is off.
 */
#include "simulator/engine/verbose_log.h"

#include <cstdarg>
#include <cstdio>

namespace velkin::sim {

void VerboseLog::operator()(const char* format, ...) const {
  if (!on_) return;
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "velkin-sim: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
  va_end(args);
}

}  // namespace velkin::sim
