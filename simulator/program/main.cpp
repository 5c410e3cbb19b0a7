// velkin-sim: a stand-in touch service that applications can run against.
#include <cstdio>
#include <string>
#include <vector>

#include "simulator/program/options.h"
#include "simulator/program/replay.h"
#include "simulator/program/script.h"
#include "simulator/program/simulation.h"
#include "simulator/program/stop_request.h"

int main(int argc, char** argv) {
  using namespace velkin::sim;
  SimOptions options;
  std::string error;
  // Problems with the input, whether a bad option or a file that does not load, exit with 2; a
  // failed Start exits with 1.
  switch (ParseOptions(argc, argv, &options, &error)) {
    case ParseOutcome::Help:
      std::fputs(HelpText(), stdout);
      return 0;
    case ParseOutcome::Version:
      std::fputs(VersionText(), stdout);
      return 0;
    case ParseOutcome::Error:
      std::fprintf(stderr, "velkin-sim: %s\n", error.c_str());
      return 2;
    case ParseOutcome::Run:
      break;
  }
  // A replay takes over the whole run: this branch always returns, so a --script given together
  // with --replay is never loaded.
  if (!options.replayPath.empty()) {
    Recording recording;
    // The recording is loaded in full first, so a malformed one ends the program before any port
    // is bound.
    if (!LoadRecording(options.replayPath, &recording, &error)) {
      std::fprintf(stderr, "velkin-sim: %s\n", error.c_str());
      return 2;
    }
    ListenForStopRequests();
    Replay replay(options, std::move(recording));
    if (!replay.Start(&error)) {
      std::fprintf(stderr, "velkin-sim: %s\n", error.c_str());
      return 1;
    }
    return replay.Run();
  }
  std::vector<ScriptEvent> script;
  // Without --script the vector stays empty and the simulation starts with no events.
  if (!options.scriptPath.empty() && !LoadScript(options.scriptPath, &script, &error)) {
    std::fprintf(stderr, "velkin-sim: %s\n", error.c_str());
    return 2;
  }
  // Before any thread starts, so that only the main loop takes them.
  ListenForStopRequests();
  Simulation simulation(options, std::move(script));
  if (!simulation.Start(&error)) {
    std::fprintf(stderr, "velkin-sim: %s\n", error.c_str());
    return 1;
  }
  return simulation.Run();
}
