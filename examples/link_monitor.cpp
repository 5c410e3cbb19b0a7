// link_monitor: starts the stand-in service, connects to it through the
// library and prints link events as they happen. Then it stops the service
// (the link goes down) and starts it again on the same port (the link comes
// back up by itself).
#include <chrono>
#include <cstdio>
#include <thread>

#include "simulator/engine/service_engine.h"
#include "velkin/velkin.h"

namespace {

void OnConnectState(int32_t connected, void*) {
  std::printf("link %s\n", connected ? "up" : "down");
  std::fflush(stdout);
}

}  // namespace

int main() {
  using namespace std::chrono_literals;
  velkin::sim::ServiceEngine first;
  std::string error;
  if (!first.Start(&error)) {
    std::fprintf(stderr, "link_monitor: %s\n", error.c_str());
    return 1;
  }
  const uint16_t port = first.Port();
  std::printf("stand-in service on 127.0.0.1:%u\n", port);

  SdkUser* session = nullptr;
  SdkResult r = InitSdkUser(velkin::sim::LoopbackAddress(), port, nullptr, &session);
  if (r != VELKIN_OK) {
    std::fprintf(stderr, "link_monitor: InitSdkUser failed with %d\n", r);
    return 1;
  }
  SetOnConnectStateChangePro(OnConnectState, nullptr, session);

  std::this_thread::sleep_for(2s);
  ServiceInfo info{};
  if (GetServiceInfo(&info, session) == VELKIN_OK)
    std::printf("service info %08x %08x %08x %08x\n", info.values[0], info.values[1], info.values[2], info.values[3]);

  std::printf("stopping the service\n");
  std::fflush(stdout);
  first.Stop();
  std::this_thread::sleep_for(2s);

  std::printf("restarting the service\n");
  std::fflush(stdout);
  velkin::sim::EngineOptions options;
  options.port = port;
  velkin::sim::ServiceEngine second(options);
  if (!second.Start(&error)) {
    std::fprintf(stderr, "link_monitor: %s\n", error.c_str());
    FreeSdkUser(&session);
    return 1;
  }
  std::this_thread::sleep_for(3s);
  FreeSdkUser(&session);
  std::printf("session closed\n");
  return 0;
}
