/*
 * Decides for every datagram of one direction whether it is dropped, handed on within the call, or
 * parked in held_ until a later tick. Apply makes the decisions and OnTick releases what has come
 * due, so parked datagrams move only while ticks arrive. One mutex guards the settings, random
 * source, counters and parked datagrams, and both paths let go of it before they call a forward
 * function.
 */
#include "simulator/engine/fault_filter.h"

#include <utility>

namespace velkin::sim {

FaultFilter::FaultFilter(FaultSettings settings) : settings_(settings), random_(settings.seed) {}

std::shared_ptr<FaultFilter> FaultFilter::Install(ServiceEngine& engine, Direction direction,
                                                  FaultSettings settings) {
  auto filter = std::make_shared<FaultFilter>(settings);
  engine.AddModule(filter);
  auto apply = [filter](const Peer& p, const std::vector<uint8_t>& b, const Forward& forward) {
    filter->Apply(p, b, forward);
  };
  if (direction == Direction::Outgoing) {
    engine.SetOutgoingFilter(apply);
  } else {
    engine.SetIncomingFilter(apply);
  }
  return filter;
}

void FaultFilter::SetSettings(const FaultSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  random_.seed(settings.seed);
}

FaultSettings FaultFilter::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void FaultFilter::SetDropRule(DropRule rule) {
  std::lock_guard lock(mutex_);
  drop_ = std::move(rule);
}

FaultStats FaultFilter::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

size_t FaultFilter::Held() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

// A probability of 0 or less returns without using random_, so a switched-off fault does not shift
// the draws of the others. The caller holds mutex_.
bool FaultFilter::Draw(double probability) {
  if (probability <= 0) return false;
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < probability;
}

int64_t FaultFilter::DrawHold() {
  int64_t hold = settings_.delayMs;
  if (Draw(settings_.reorder)) {
    ++stats_.reordered;
    // The distribution needs an upper bound no smaller than 1, so a span of 0 counts as 1. With
    // delayMs 10 and span 4, a reordered datagram waits 11 to 14 ms.
    const uint32_t span = settings_.reorderSpanMs > 0 ? settings_.reorderSpanMs : 1;
    hold += static_cast<int64_t>(std::uniform_int_distribution<uint32_t>(1, span)(random_));
  }
  return hold > 0 ? hold : -1;
}

void FaultFilter::Apply(const Peer& peer, const std::vector<uint8_t>& bytes, const Forward& forward) {
  int copiesNow = 0;
  {
    std::lock_guard lock(mutex_);
    ++stats_.seen;
    // The rule runs with mutex_ held, so it must not call back into this filter.
    if (drop_ && drop_(bytes)) {
      ++stats_.dropped;
      return;
    }
    // The kind is checked against 32 first because shifting a 32-bit mask by 32 or more is
    // undefined.
    const bool subject = !bytes.empty() && bytes[0] < 32 && ((settings_.kinds >> bytes[0]) & 1u) != 0;
    int copies = 1;
    if (subject) {
      if (Draw(settings_.loss)) {
        ++stats_.dropped;
        return;
      }
      if (Draw(settings_.duplicate)) {
        ++stats_.duplicated;
        copies = 2;
      }
    }
    const uint64_t now = SteadyMs();
    for (int i = 0; i < copies; ++i) {
      const int64_t hold = subject ? DrawHold() : -1;
      if (hold < 0) {
        ++copiesNow;
      } else {
        held_.emplace(now + static_cast<uint64_t>(hold), HeldDatagram{peer, bytes, forward});
      }
    }
    stats_.forwarded += static_cast<uint64_t>(copiesNow);
  }
  // Forwarded outside the lock: an incoming datagram may reach modules that
  // send, and so pass through an outgoing filter.
  for (int i = 0; i < copiesNow; ++i) forward(peer, bytes);
}

void FaultFilter::OnTick(ServiceEngine&, uint64_t nowMs) {
  std::vector<HeldDatagram> due;
  {
    std::lock_guard lock(mutex_);
    // upper_bound includes datagrams due exactly at nowMs, and those with equal release times
    // leave in the order they were parked.
    auto end = held_.upper_bound(nowMs);
    for (auto it = held_.begin(); it != end; ++it) due.push_back(std::move(it->second));
    held_.erase(held_.begin(), end);
    stats_.forwarded += due.size();
  }
  for (auto& d : due) d.forward(d.peer, d.bytes);
}

}  // namespace velkin::sim
