#include "bench/common/latency_recorder.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/common/report.h"
#include "bench/common/thread_clock.h"

namespace velkin::bench {

void Recorder::Reset(size_t capacity) {
  samples.assign(capacity, 0);
  count.store(0);
}

void Recorder::Add(int64_t stamp) {
  const double us = static_cast<double>(MonotonicNs() - stamp) / 1000.0;
  const size_t i = count.load(std::memory_order_relaxed);
  if (i < samples.size()) samples[i] = us;
  count.store(i + 1, std::memory_order_release);
}

size_t Recorder::WaitFor(size_t expected) const {
  size_t last = count.load();
  auto quietSince = std::chrono::steady_clock::now();
  while (last < expected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll of the count
    const size_t now = count.load(std::memory_order_acquire);
    if (now != last) {
      last = now;
      quietSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(200)) {
      break;
    }
  }
  return last;
}

double Recorder::BlockP99(size_t from) const {
  const size_t end = std::min(count.load(), samples.size());
  std::vector<double> part(samples.begin() + static_cast<std::ptrdiff_t>(std::min(from, end)),
                           samples.begin() + static_cast<std::ptrdiff_t>(end));
  return Quantile(part, 0.99);
}

void Recorder::Trim() { samples.resize(std::min(count.load(), samples.size())); }

}  // namespace velkin::bench
