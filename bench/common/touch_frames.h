// Touch-frame datagrams that carry their send time, and a sender that paces
// them at a given rate.
//
// The send time (monotonic ns) travels in the first touch record's values[0]
// (low half) and values[1] (high half), so whoever receives the frame - the
// library's callback or a floor's handler - computes the latency itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bench/common/thread_clock.h"
#include "velkin/velkin.h"

namespace velkin::bench {

constexpr int kPointsPerTouch = 10;
constexpr uint32_t kBenchFrameDevice = 1;

// A Message datagram carrying a touch frame of `touches` touches with
// kPointsPerTouch points each: 4 header bytes (filled by the sender), then
// the '2' message.
std::vector<uint8_t> MakeFrameDatagram(int touches);

// Writes the send time into a frame datagram.
void StampFrameDatagram(uint8_t* datagram, int64_t ns);
// Reads it back from the datagram (floor side) or from the decoded frame
// (library side).
int64_t StampOfFrameDatagram(const uint8_t* datagram);
int64_t StampOfFrame(const TouchPointFrame* frame);

// Calls send() `count` times at `rate` per second, each call at or after
// its due time (absolute schedule: a late call does not delay the rest).
// Above a few thousand per second the calls come in small bursts between
// sleeps, since a sleep is not finer than some tens of microseconds.
template <typename Send>
void SendPaced(uint64_t count, double rate, Send send);

// Sleeps until the monotonic clock reaches ns.
void SleepUntilNs(int64_t ns);

template <typename Send>
void SendPaced(uint64_t count, double rate, Send send) {
  const int64_t start = MonotonicNs();
  const double intervalNs = 1e9 / rate;
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t due = start + static_cast<int64_t>(static_cast<double>(i) * intervalNs);
    if (MonotonicNs() < due) SleepUntilNs(due);
    send(i);
  }
}

}  // namespace velkin::bench
