// GetSessionStatistics: a copy of the session's counters.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "velkin/api/session.h"

static_assert(sizeof(VelkinStatistics) == VELKIN_STATISTICS_V2_SIZE, "the record is the second version");
static_assert(offsetof(VelkinStatistics, acceptedFromOtherPort) == VELKIN_STATISTICS_V1_SIZE,
              "the second version adds its counter after the first version's record");
static_assert(offsetof(VelkinStatistics, datagramsReceived) == 8, "counters start after size and reserved");

extern "C" VELKIN_API SdkResult GetSessionStatistics(VelkinStatistics* out, SdkUser* handle) {
  if (handle == nullptr) return VELKIN_NULL_HANDLE;
  if (out == nullptr || out->size < VELKIN_STATISTICS_V1_SIZE) return VELKIN_INVALID_ARGUMENT;
  VelkinStatistics copy{};
  copy.size = out->size;
  const velkin::SessionCounters& c = handle->counters;
#define VELKIN_COPY_COUNTER(name) copy.name = c.name.load(std::memory_order_relaxed);
  VELKIN_SESSION_COUNTERS(VELKIN_COPY_COUNTER)
#undef VELKIN_COPY_COUNTER
  // A first-version record gets the counters that fit in it; a later, larger
  // record keeps its unknown tail as the caller left it.
  std::memcpy(out, &copy, std::min<size_t>(out->size, sizeof copy));
  return VELKIN_OK;
}
