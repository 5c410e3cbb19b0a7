// marovi_demo_service: a stand-in touch service with one device and three
// touches that circle the screen, for watching the viewer when velkin-sim is
// not at hand.
//
//   marovi_demo_service [--port 7550] [--screen 1920x1080]
//
// Runs until SIGINT or SIGTERM.
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>

#include "simulator/engine/device_service.h"
#include "simulator/engine/message_builders.h"
#include "simulator/engine/service_engine.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void OnSignal(int) { stopRequested = 1; }

velkin::sim::WireTouchFrame Scene(double t, int width, int height) {
  velkin::sim::WireTouchFrame frame;
  frame.deviceId = 1;
  for (int k = 0; k < 3; ++k) {
    const double a = t * (0.6 + 0.25 * k) + 2.1 * k;
    const int32_t cx = static_cast<int32_t>(width * (0.5 + 0.3 * std::cos(a)));
    const int32_t cy = static_cast<int32_t>(height * (0.5 + 0.3 * std::sin(1.3 * a)));
    velkin::sim::WireTouchRecord record;
    record.touchId = static_cast<uint8_t>(k + 1);
    record.touchState = 1;
    record.values[1] = static_cast<uint32_t>(cx);
    record.values[2] = static_cast<uint32_t>(cy);
    frame.touches.push_back(record);
    velkin::sim::WirePointList list;
    list.touchId = record.touchId;
    for (int i = 0; i < 12; ++i) {
      const double b = 2 * std::numbers::pi * i / 12 + t;
      const double r = 40 + 15 * std::sin(3 * b);
      velkin::sim::WireTouchPoint p;
      p.x = cx + static_cast<int32_t>(r * std::cos(b));
      p.y = cy + static_cast<int32_t>(r * std::sin(b));
      list.points.push_back(p);
    }
    frame.lists.push_back(list);
  }
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 7550;
  int width = 1920, height = 1080;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      port = static_cast<uint16_t>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--screen") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
        std::fprintf(stderr, "marovi_demo_service: --screen wants WxH\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: marovi_demo_service [--port N] [--screen WxH]\n");
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  velkin::sim::EngineOptions options;
  options.port = port;
  velkin::sim::ServiceEngine engine(options);
  auto service = velkin::sim::DeviceService::Install(engine);
  service->AddDevices(1);
  std::string error;
  if (!engine.Start(&error)) {
    std::fprintf(stderr, "marovi_demo_service: %s\n", error.c_str());
    return 1;
  }
  std::printf("stand-in service on 127.0.0.1:%u, one device, touches on a %dx%d screen\n", engine.Port(), width,
              height);
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  while (stopRequested == 0) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine.BroadcastAppMessage(velkin::sim::BuildTouchFrameMessage(Scene(t, width, height)));
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  engine.Stop();
  return 0;
}
