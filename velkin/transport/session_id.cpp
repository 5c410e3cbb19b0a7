#include "velkin/transport/session_id.h"

#include <atomic>

namespace velkin {

namespace {

// How many live sessions hold each id: normally 0 or 1; more only when every
// id was taken.
std::atomic<uint32_t> gHolders[256];

bool TryClaim(uint8_t id) {
  uint32_t expected = 0;
  return gHolders[id].compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
}

// The first free id from start upwards within [0, range), claimed; or start,
// shared, when none is free.
uint8_t ClaimFrom(uint32_t start, uint32_t range) {
  for (uint32_t i = 0; i < range; ++i) {
    const auto id = static_cast<uint8_t>((start + i) % range);
    if (TryClaim(id)) return id;
  }
  const auto id = static_cast<uint8_t>(start % range);
  gHolders[id].fetch_add(1, std::memory_order_acq_rel);
  return id;
}

}  // namespace

uint8_t ClaimSessionId(uint32_t nowMs, uint16_t receivePort) {
  return ClaimFrom((nowMs % 255u + receivePort % 255u) % 255u, 255);
}

uint8_t NextSessionId(uint8_t current) {
  const uint8_t next = ClaimFrom(static_cast<uint32_t>(current) + 1, 256);
  ReleaseSessionId(current);
  return next;
}

void ReleaseSessionId(uint8_t id) {
  uint32_t holders = gHolders[id].load(std::memory_order_acquire);
  while (holders > 0 && !gHolders[id].compare_exchange_weak(holders, holders - 1, std::memory_order_acq_rel)) {
  }
}

}  // namespace velkin
