// The library's millisecond clock. Stored times keep the low 32 bits and are
// compared as unsigned 32-bit differences (now - then > interval), which stays
// right across the wrap of the 32-bit counter.
#pragma once

#include <cstdint>

#include "velkin/platform/platform.h"

namespace velkin {

inline uint32_t NowMs() { return static_cast<uint32_t>(platform::MillisecondClock()); }

// True when more than interval ms have passed from then to now.
inline bool ElapsedMoreThan(uint32_t now, uint32_t then, uint32_t interval) {
  return static_cast<uint32_t>(now - then) > interval;
}

}  // namespace velkin
