// Touch-frame throughput: the highest frame rate that reaches a callback that
// returns at once, without a single frame lost, for the library and for the
// floor (a plain UDP receiver thread handing each datagram to a second
// thread that calls a function, with the library's pool of 64 buffers).
//
// For each side a search narrows the rate: a trial sends a burst of frames,
// paced, and passes when every frame reached the callback. A failed trial
// is tried up to twice more before the rate counts as too high, so that a
// stall caused by another process does not decide the result. The two
// searches take turns, trial by trial, so that both see the same machine.
//
//   touch_throughput_bench [--seconds S] [--steps N] [--max RATE]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_service.h"
#include "bench/common/floor_pipeline.h"
#include "bench/common/library_session.h"
#include "bench/common/report.h"
#include "bench/common/touch_frames.h"

using namespace velkin::bench;

namespace {

std::atomic<uint64_t> delivered{0};

void OnLibraryFrame(TouchPointFrame*, void*) { delivered.fetch_add(1, std::memory_order_relaxed); }
void OnFloorDatagram(const uint8_t*, size_t, void*) { delivered.fetch_add(1, std::memory_order_relaxed); }

// Waits until `expected` deliveries, or until none came for 100 ms.
uint64_t WaitDelivered(uint64_t expected) {
  uint64_t last = delivered.load();
  auto quietSince = std::chrono::steady_clock::now();
  while (last < expected) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t now = delivered.load();
    if (now != last) {
      last = now;
      quietSince = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(100)) {
      break;
    }
  }
  return last;
}

// Geometric bisection between a passing and a failing rate.
struct Search {
  double pass;
  double fail;
  double Next() const { return std::sqrt(pass * fail); }
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = OptionValue(argc, argv, "--seconds", 0.25);
  const int steps = static_cast<int>(OptionValue(argc, argv, "--steps", 9));
  const double maxRate = OptionValue(argc, argv, "--max", 400000);

  BenchService service;
  if (!service.Start()) return 1;
  FloorPipeline floor(&OnFloorDatagram, nullptr);
  if (!floor.Start()) return 1;
  LibrarySession library;
  if (!library.Open(service)) return 1;
  SetOnRecvTouchPointFramePro(&OnLibraryFrame, nullptr, library.Handle());

  Note("touch-frame throughput without loss: trials of %.2f s, %d bisection steps per side between 1000 and %.0f/s",
       seconds, steps, maxRate);
  for (int touches : {1, 10, 40}) {
    std::vector<uint8_t> datagram = MakeFrameDatagram(touches);
    auto trial = [&](bool toLibrary, double rate) {
      const uint64_t count = std::max<uint64_t>(200, static_cast<uint64_t>(rate * seconds));
      for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t before = delivered.load();
        SendPaced(count, rate, [&](uint64_t) {
          if (toLibrary) {
            service.SendMessage(datagram.data(), datagram.size());
          } else {
            service.SendRaw(datagram.data(), datagram.size(), floor.Port());
          }
        });
        if (WaitDelivered(before + count) - before == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let both sides drain
      }
      return false;
    };
    trial(false, 5000);  // warm-up
    trial(true, 5000);
    Search floorSearch{1000, maxRate}, librarySearch{1000, maxRate};
    for (int step = 0; step < steps; ++step) {
      for (Search* s : {&floorSearch, &librarySearch}) {
        const double rate = s->Next();
        (trial(s == &librarySearch, rate) ? s->pass : s->fail) = rate;
      }
    }
    const std::string size = std::to_string(touches) + (touches == 1 ? " touch" : " touches") + " (" +
                             std::to_string(datagram.size()) + " B)";
    PrintRow("2 throughput", size + " frames/s", floorSearch.pass, librarySearch.pass, Target::RatioAtLeast, 0.9, 0);
    if (floorSearch.pass >= maxRate * 0.95) Note("%d touches: the floor reached the top of the search range", touches);
  }
  Note("floor datagrams that found all 64 buffers in use: %llu",
       static_cast<unsigned long long>(floor.Dropped()));
  library.Close();
  floor.Stop();
  service.Stop();
  return 0;
}
