// monitor: one line (or JSON object) per event as it happens, with a summary
// line once a second. record: every event with every field into a JSON Lines
// file that velkin-sim --replay plays back.
#include <unistd.h>
#include <velkin/velkin.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "cli.h"
#include "connection.h"
#include "event_stream.h"
#include "records_json.h"
#include "stop_signal.h"

namespace velkinctl {

using json = nlohmann::ordered_json;

namespace {

constexpr int kRecordingVersion = 1;
constexpr auto kPoll = std::chrono::milliseconds(50);

struct StreamOptions {
  bool json = false;
  bool points = false;
  std::string summary = "auto";
  double duration = 0;  // seconds; 0: until Ctrl+C
  std::string file;
};

// Runs until Ctrl+C, SIGTERM or the duration; hands each batch of events to `sink`.
template <typename Sink, typename Tick>
void Pump(EventStream& stream, double duration, Sink sink, Tick tick) {
  CatchStopSignals();
  const auto start = std::chrono::steady_clock::now();
  auto nextTick = start + std::chrono::seconds(1);
  for (;;) {
    const bool last = StopRequested() || (duration > 0 && std::chrono::steady_clock::now() - start >=
                                                              std::chrono::duration<double>(duration));
    for (StreamEvent& e : stream.Take()) sink(e);
    if (last) return;
    if (std::chrono::steady_clock::now() >= nextTick) {
      tick();
      nextTick += std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(kPoll);
  }
}

std::string SummaryLine(SdkUser* handle, double framesPerSecond) {
  VelkinStatistics s{};
  s.size = sizeof s;
  char line[512];
  if (GetSessionStatistics(&s, handle) != VELKIN_OK) {
    std::snprintf(line, sizeof line, "summary: %.1f frames/s", framesPerSecond);
    return line;
  }
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  std::snprintf(line, sizeof line,
                "summary: %.1f frames/s  datagrams in %llu out %llu  dropped source %llu session %llu sequence %llu "
                "malformed %llu oversize %llu  events delivered %llu dropped %llu coalesced %llu  link ups %llu "
                "downs %llu  requests %llu timeouts %llu",
                framesPerSecond, u(s.datagramsReceived), u(s.datagramsSent), u(s.droppedWrongSource),
                u(s.droppedWrongSession), u(s.droppedSequence), u(s.droppedMalformed), u(s.droppedOversize),
                u(s.eventsDelivered), u(s.eventsDropped), u(s.eventsCoalesced), u(s.linkUps), u(s.linkDowns),
                u(s.requestsSent), u(s.commandTimeouts));
  return line;
}

int Monitor(const GlobalOptions& g, const StreamOptions& o) {
  EventStream stream(o.points);
  Connection c(g);
  stream.Attach(c.Handle());
  const bool summary = o.summary == "always" || (o.summary == "auto" && isatty(STDERR_FILENO) == 1);
  uint64_t framesBefore = 0;
  Pump(
      stream, o.duration,
      [&](const StreamEvent& e) {
        if (o.json)
          std::printf("%s\n", e.record.dump().c_str());
        else
          std::printf("%s\n", e.text.c_str());
        std::fflush(stdout);
      },
      [&] {
        if (!summary) return;
        const uint64_t frames = stream.Frames();
        std::fprintf(stderr, "%s\n", SummaryLine(c.Handle(), static_cast<double>(frames - framesBefore)).c_str());
        framesBefore = frames;
      });
  return kExitOk;
}

int Record(const GlobalOptions& g, const StreamOptions& o) {
  std::ofstream out(o.file, std::ios::trunc);
  if (!out) throw Failure{kExitFailed, o.file + ": cannot be written"};
  EventStream stream(true);
  Connection c(g);
  stream.Attach(c.Handle());
  std::vector<DeviceInfo> list(255);
  int32_t count = 255;
  Check(GetDeviceList(list.data(), &count, c.Handle()), "GetDeviceList");
  json devices = json::array();
  for (int32_t i = 0; i < count; ++i) devices.push_back(DeviceInfoJson(list[static_cast<size_t>(i)]));
  out << json{{"format", "velkinctl recording"}, {"version", kRecordingVersion}, {"devices", devices}}.dump()
      << "\n";
  uint64_t events = 0;
  const bool progress = isatty(STDERR_FILENO) == 1;
  Pump(
      stream, o.duration,
      [&](const StreamEvent& e) {
        out << e.record.dump() << "\n";
        ++events;
      },
      [&] {
        out.flush();
        if (progress) std::fprintf(stderr, "\rrecording: %llu events", static_cast<unsigned long long>(events));
      });
  out.flush();
  if (progress) std::fprintf(stderr, "\n");
  if (!out) throw Failure{kExitFailed, o.file + ": write failed"};
  std::printf("%llu events recorded to %s\n", static_cast<unsigned long long>(events), o.file.c_str());
  return kExitOk;
}

}  // namespace

void AddMonitorCommands(CLI::App& app, Context& context) {
  auto o = std::make_shared<StreamOptions>();
  GlobalOptions& g = context.global;

  CLI::App* monitor = app.add_subcommand("monitor", "print one line per event as it happens (Ctrl+C ends it)");
  monitor->add_flag("--json", o->json, "print one JSON object per line (JSON Lines)");
  monitor->add_flag("--points", o->points, "print each touch's points too");
  monitor->add_option("--summary", o->summary, "summary line on stderr once a second: auto (on a terminal), always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  monitor->add_option("--duration", o->duration, "stop after this many seconds (0: until Ctrl+C)")
      ->check(CLI::Range(0.0, 1e6));
  monitor->callback([&context, &g, o] { context.run = [&g, o] { return Monitor(g, *o); }; });

  CLI::App* record = app.add_subcommand("record", "write every event with its arrival time to FILE (JSON Lines)");
  record->add_option("FILE", o->file, "the recording to write")->required();
  record->add_option("--duration", o->duration, "stop after this many seconds (0: until Ctrl+C)")
      ->check(CLI::Range(0.0, 1e6));
  record->callback([&context, &g, o] { context.run = [&g, o] { return Record(g, *o); }; });
}

}  // namespace velkinctl
