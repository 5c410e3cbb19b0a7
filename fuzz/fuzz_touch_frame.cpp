// Fuzzes the touch frame decoder: the input is the body of a '2' message.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "fuzz/session_for_fuzzing.h"
#include "velkin/events/touch_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  velkin::TouchFrameLayout layout;
  if (!velkin::MeasureTouchFrame(data, static_cast<int32_t>(size), &layout)) return 0;
  // Exactly the payload size, so that any write past it is caught.
  void* payload = ::operator new(static_cast<size_t>(layout.payloadBytes));
  const TouchPointFrame* frame = velkin::BuildTouchFrame(data, layout, payload);
  velkin::fuzz::CheckTouchFrame(frame, static_cast<size_t>(layout.payloadBytes));
  ::operator delete(payload);
  return 0;
}
