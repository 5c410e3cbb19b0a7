// UTF-16 string helpers shared by the hello, the client settings request and
// the finish-record text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkin {

// Copies the NUL-terminated UTF-16 string src, terminator included, into dst
// and returns the number of units written. With dst null it only counts.
inline int32_t WideCopy(uint16_t* dst, const uint16_t* src) {
  int32_t n = 0;
  for (;;) {
    uint16_t c = src[n];
    if (dst != nullptr) dst[n] = c;
    ++n;
    if (c == 0) return n;
  }
}

// Copies a client name of at most `units` units into dst (which holds `units`
// units). A name with no terminator within `units` units is cut to units - 1
// units and terminated. Returns the units written, terminator included.
inline int32_t CopyBoundedName(uint16_t* dst, const uint16_t* src, int32_t units) {
  int32_t n = 0;
  while (n < units - 1 && src[n] != 0) {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = 0;
  return n + 1;
}

}  // namespace velkin
