// velkinctl monitor and record against velkin-sim, both as separate
// processes: Ctrl+C ends the monitor with a goodbye, and a recording of the
// simulator's scene replayed by velkin-sim --replay records the same again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sim_process.h"

namespace {

using nlohmann::json;
using velkin::test::ChildProcess;
using velkin::test::CountOf;
using velkin::test::ProgramResult;
using velkin::test::RunProgram;
using velkin::test::SimProcess;
using velkin::test::WaitForText;

std::string TempFile(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/velkinctl-" + std::to_string(getpid()) + "-" +
         name;
}

std::vector<json> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<json> lines;
  std::string text;
  while (std::getline(in, text)) lines.push_back(json::parse(text));
  return lines;
}

TEST(VelkinctlMonitor, PrintsEventsAndSummariesAndSaysGoodbyeOnCtrlC) {
  SimProcess sim(VELKIN_SIM_PROGRAM);
  std::string error;
  ASSERT_TRUE(sim.Start({"--port", "0", "--rate", "30", "--fingers", "2", "--verbose"}, &error)) << error;
  ChildProcess monitor(VELKINCTL_PROGRAM, {"monitor", "--port", std::to_string(sim.Port()), "--summary=always"});
  ASSERT_TRUE(monitor.Started());
  EXPECT_TRUE(WaitForText([&] { return monitor.Stdout(); },
                          [](const std::string& t) { return t.find("frame  device 1  2 touches  #") != std::string::npos; },
                          20000))
      << monitor.Stdout() << monitor.Stderr();
  // The summary line shows the frame rate and the session counters.
  EXPECT_TRUE(WaitForText([&] { return monitor.Stderr(); },
                          [](const std::string& t) {
                            return t.find("summary: ") != std::string::npos && t.find(" frames/s  datagrams in ") != std::string::npos &&
                                   t.find(" events delivered ") != std::string::npos &&
                                   t.find(" link ups ") != std::string::npos;
                          },
                          20000))
      << monitor.Stderr();
  EXPECT_TRUE(WaitForText([&] { return sim.Stderr(); },
                          [](const std::string& t) { return t.find(" up\n") != std::string::npos; }, 20000));

  EXPECT_EQ(monitor.Stop(SIGINT), 0);
  EXPECT_TRUE(WaitForText([&] { return sim.Stderr(); },
                          [](const std::string& t) { return t.find("down (client bye)") != std::string::npos; }, 20000))
      << sim.Stderr();
  // Every frame line is whole: the program ended between lines.
  const std::string out = monitor.Stdout();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
}

TEST(VelkinctlMonitor, JsonLinesCarryEveryTouchAndItsPoints) {
  SimProcess sim(VELKIN_SIM_PROGRAM);
  std::string error;
  ASSERT_TRUE(sim.Start({"--port", "0", "--rate", "30", "--fingers", "3", "--trail", "5"}, &error)) << error;
  const ProgramResult r = RunProgram(
      VELKINCTL_PROGRAM, {"monitor", "--port", std::to_string(sim.Port()), "--json", "--points", "--duration", "1.5"},
      30000);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream lines(r.out);
  std::string line;
  size_t frames = 0;
  while (std::getline(lines, line)) {
    const json e = json::parse(line);
    ASSERT_TRUE(e.contains("t"));
    if (e["event"] != "frame") continue;
    ++frames;
    const json& f = e["frame"];
    EXPECT_EQ(f["deviceId"], 1);
    ASSERT_EQ(f["touches"].size(), 3u);
    for (const json& t : f["touches"]) {
      EXPECT_EQ(t["points"].size(), t["pointCount"].get<size_t>());
      EXPECT_LE(t["pointCount"].get<int>(), 5);
      EXPECT_EQ(t["points"].back()["x"], t["values"][1]);  // the current position comes last
    }
  }
  EXPECT_GE(frames, 5u);
}

// Events of a recording without their times: the callbacks' events in order,
// then the shortcut actions in order (these are taken at arrival, the others
// at delivery, so their places relative to each other may shift).
std::pair<std::vector<json>, std::vector<json>> Streams(const std::vector<json>& recording) {
  std::pair<std::vector<json>, std::vector<json>> out;
  for (size_t i = 1; i < recording.size(); ++i) {
    json e = recording[i];
    e.erase("t");
    (e["event"] == "key" || e["event"] == "broadcast" ? out.second : out.first).push_back(e);
  }
  return out;
}

size_t Count(const std::vector<json>& events, const char* kind) {
  size_t n = 0;
  for (const json& e : events) n += e["event"] == kind ? 1 : 0;
  return n;
}

TEST(VelkinctlRecord, RecordReplayRecordGivesTheSameEvents) {
  const std::string script = TempFile("scene.txt");
  const std::string first = TempFile("first.jsonl");
  const std::string second = TempFile("second.jsonl");
  {
    std::ofstream out(script);
    out << "0 touches off\n"
           "2.0 touches on\n"
           "2.3 keys 0x1D11 0x2E43\n"
           "2.5 state 1 5\n"
           "2.8 state 1 2 code=7 flag=1 value=9\n"
           "3.0 broadcast 7\n"
           "3.2 unplug 1\n"
           "3.5 plug 1\n"
           "3.8 touches off\n";
  }
  {
    SimProcess sim(VELKIN_SIM_PROGRAM);
    std::string error;
    ASSERT_TRUE(sim.Start({"--port", "0", "--devices", "2", "--rate", "30", "--fingers", "2", "--trail", "4",
                           "--script", script},
                          &error))
        << error;
    const ProgramResult r = RunProgram(
        VELKINCTL_PROGRAM, {"record", first, "--port", std::to_string(sim.Port()), "--duration", "4.5"}, 60000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(" events recorded to " + first), std::string::npos) << r.out;
  }
  const std::vector<json> one = ReadLines(first);
  ASSERT_GE(one.size(), 2u);
  EXPECT_EQ(one[0]["format"], "velkinctl recording");
  EXPECT_EQ(one[0]["version"], 1);
  ASSERT_EQ(one[0]["devices"].size(), 2u);
  const auto [events, shortcuts] = Streams(one);
  EXPECT_GE(Count(events, "frame"), 10u);
  EXPECT_EQ(Count(events, "state"), 2u);
  EXPECT_EQ(Count(events, "plug"), 2u);
  EXPECT_EQ(Count(shortcuts, "key"), 4u);  // Ctrl and C pressed, then released
  EXPECT_EQ(Count(shortcuts, "broadcast"), 1u);

  {
    SimProcess replay(VELKIN_SIM_PROGRAM);
    std::string error;
    ASSERT_TRUE(replay.Start({"--port", "0", "--replay", first, "--speed", "2"}, &error)) << error;
    const double span = one.back()["t"].get<double>() / 1000.0;
    const ProgramResult r =
        RunProgram(VELKINCTL_PROGRAM,
                   {"record", second, "--port", std::to_string(replay.Port()), "--duration", std::to_string(span / 2 + 1.5)},
                   60000);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(replay.Stop(SIGINT), 0);
  }
  const std::vector<json> two = ReadLines(second);
  ASSERT_GE(two.size(), 1u);
  EXPECT_EQ(two[0], one[0]);  // the same devices
  const auto [events2, shortcuts2] = Streams(two);
  EXPECT_EQ(events2, events);
  EXPECT_EQ(shortcuts2, shortcuts);
  // The recorded timing is kept, at twice the speed (wide bounds: a busy machine delays events).
  if (!events.empty() && events2.size() == events.size()) {
    const double spanOne = one.back()["t"].get<double>() - one[1]["t"].get<double>();
    const double spanTwo = two.back()["t"].get<double>() - two[1]["t"].get<double>();
    EXPECT_GT(spanTwo, spanOne / 2 * 0.5);
  }
  std::remove(script.c_str());
  std::remove(first.c_str());
  std::remove(second.c_str());
}

TEST(VelkinctlRecord, ReplayRefusesABadRecordingWithOneLine) {
  const std::string path = TempFile("bad.jsonl");
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"", ": empty file"},
      {"{\"format\": \"something else\"}\n", "line 1: not a velkinctl recording"},
      {"{\"format\": \"velkinctl recording\", \"version\": 1, \"devices\": []}\n{\"t\": 5, \"event\": \"dance\"}\n",
       "line 2: unknown event \"dance\""},
      {"{\"format\": \"velkinctl recording\", \"version\": 1, \"devices\": []}\n{\"t\": 5, \"event\": \"state\", "
       "\"state\": {\"deviceId\": 1, \"stateValue\": 70000, \"runState\": 1, \"stateFlag\": 0, \"stateCode\": 0}}\n",
       "line 2: \"stateValue\": out of range"},
      {"{\"format\": \"velkinctl recording\", \"version\": 1, \"devices\": []}\n{\"t\": 5, \"event\": \"frame\"\n",
       "line 2: "},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.text;
    const ProgramResult r = RunProgram(VELKIN_SIM_PROGRAM, {"--port", "0", "--replay", path});
    EXPECT_EQ(r.exitCode, 2) << c.text;
    EXPECT_EQ(CountOf(r.err, "\n"), 1u) << r.err;
    EXPECT_NE(r.err.find(path + (c.message[0] == ':' ? "" : " ") + c.message), std::string::npos) << r.err;
  }
  std::remove(path.c_str());
}

}  // namespace
