// --replay FILE: serves the devices of a velkinctl recording and, once a
// client is up, sends its touch frames, device notifications and shortcut
// actions with the recorded timing (divided by --speed).
//
// A recording is JSON Lines: a first line {"format": "velkinctl recording",
// "version": 1, "devices": [device records]}, then one event a line with its
// time "t" in milliseconds (see the README's velkinctl section). Events and
// what the replay does with them:
//   frame     the frame, with every touch and its points
//   plug      plugged 1: the device joins the list and a plug-in notification
//             goes out; plugged 0: it leaves the list, removal notification
//   state     the device takes the state and a state notification goes out
//   key       key strokes: each shortcut action shows as its presses then
//             its releases; they are sent again as one key action (the first
//             three presses as modifiers, the rest as keys)
//   broadcast a broadcast action with the recorded wParam
//   link      connected 0: goodbye to every client; connected 1: nothing
//             (clients come back by themselves)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "simulator/engine/device_service.h"
#include "simulator/engine/service_engine.h"
#include "simulator/engine/transfer_module.h"
#include "simulator/program/options.h"

namespace velkin::sim {

struct ReplayEvent {
  enum class Kind { Message, Plug, Unplug, State, Bye };
  Kind kind = Kind::Message;
  double atMs = 0;                // recorded time
  std::vector<uint8_t> message;   // Message: the application message to broadcast
  SimDevice device;               // Plug, Unplug: the record; State: id and state fields
};

struct Recording {
  std::vector<SimDevice> devices;
  std::vector<ReplayEvent> events;  // in file order
};

// False, with "FILE line N: what" in *error, for a file that cannot be read
// or a line that does not fit the format.
bool LoadRecording(const std::string& path, Recording* out, std::string* error);

class Replay {
 public:
  Replay(const SimOptions& options, Recording recording);
  ~Replay();
  // Binds and prints "velkin-sim: listening on ADDR:PORT" on stdout.
  bool Start(std::string* error);
  // Waits for a client, plays the events, then serves until SIGINT or SIGTERM.
  int Run();

 private:
  void Play(const ReplayEvent& event);
  void Say(const char* fmt, ...) const;

  SimOptions options_;
  Recording recording_;
  ServiceEngine engine_;
  std::shared_ptr<DeviceService> devices_;
  std::shared_ptr<TransferModule> transfers_;
};

}  // namespace velkin::sim
