// The running simulator: the service engine with its device service,
// transfer module and fault filter, the touch scene sent at the frame rate,
// and the script's events, until a stop signal or a quit event.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "simulator/engine/device_service.h"
#include "simulator/engine/fault_filter.h"
#include "simulator/engine/message_builders.h"
#include "simulator/engine/service_engine.h"
#include "simulator/engine/transfer_module.h"
#include "simulator/engine/verbose_log.h"
#include "simulator/program/options.h"
#include "simulator/program/scene.h"
#include "simulator/program/script.h"

namespace velkin::sim {

class Simulation {
 public:
  Simulation(const SimOptions& options, std::vector<ScriptEvent> script);
  ~Simulation();

  // Binds the port and starts serving; prints "velkin-sim: listening on
  // ADDR:PORT" on stdout. False, with a one-line reason, when it cannot bind.
  bool Start(std::string* error);
  // Runs until SIGINT, SIGTERM or a quit event; says goodbye to every client
  // and returns the exit status.
  int Run();

 private:
  void SendFrame(uint64_t nowUs);
  // False for a quit event.
  bool RunEvent(const ScriptEvent& event);
  std::optional<uint32_t> FrameDevice(uint64_t nowMs);
  void Housekeeping(uint64_t nowMs);

  SimOptions options_;
  VerboseLog say_;  // on with --verbose
  ServiceEngine engine_;
  std::shared_ptr<DeviceService> devices_;
  std::shared_ptr<TransferModule> transfers_;
  std::shared_ptr<FaultFilter> faults_;
  std::vector<ScriptEvent> scriptEvents_;
  ScriptSchedule script_;
  TouchScene scene_;
  WireTouchFrame scratch_;
  bool touchesOn_ = true;
  uint64_t startUs_ = 0;
  uint32_t frameNumber_ = 0;
  std::optional<uint32_t> frameDevice_;
  uint64_t frameDeviceCheckedMs_ = 0;
  bool frameDeviceStale_ = true;
  uint64_t housekeepingMs_ = 0;
  uint64_t framesSinceReport_ = 0;
};

}  // namespace velkin::sim
