#include "simulator/program/replay.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "simulator/engine/message_builders.h"
#include "simulator/program/stop_request.h"

namespace velkin::sim {

using nlohmann::json;

namespace {

constexpr uint64_t kWaitSliceUs = 200000;

uint64_t NowUs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

[[noreturn]] void Bad(const std::string& what) { throw std::runtime_error(what); }

const json& Key(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) Bad(std::string("missing \"") + key + "\"");
  return object[key];
}

template <typename T>
T Num(const json& object, const char* key) {
  const json& v = Key(object, key);
  if (!v.is_number_integer()) Bad(std::string("\"") + key + "\": expected an integer");
  if constexpr (std::is_signed_v<T>) {
    const int64_t n = v.get<int64_t>();
    if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max()) Bad(std::string("\"") + key + "\": out of range");
    return static_cast<T>(n);
  } else {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<T>::max())
      Bad(std::string("\"") + key + "\": out of range");
    return static_cast<T>(v.get<uint64_t>());
  }
}

template <typename T, size_t N>
void Nums(const json& object, const char* key, T* out) {
  const json& v = Key(object, key);
  if (!v.is_array() || v.size() != N) Bad(std::string("\"") + key + "\": expected " + std::to_string(N) + " integers");
  for (size_t i = 0; i < N; ++i) {
    json one{{"v", v[i]}};
    out[i] = Num<T>(one, "v");
  }
}

std::u16string Utf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    uint32_t cp = b;
    size_t more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    if (more > 0) cp = b & (0x3Fu >> more);
    if (i + more >= text.size()) Bad("\"name\": not valid UTF-8");
    for (size_t k = 1; k <= more; ++k) cp = (cp << 6) | (static_cast<uint8_t>(text[i + k]) & 0x3Fu);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += more + 1;
  }
  return out;
}

SimDevice DeviceFrom(const json& d) {
  SimDevice s = DeviceService::MakeDevice(Num<uint32_t>(d, "deviceId"));
  const json& name = Key(d, "name");
  const json& serial = Key(d, "serialNumber");
  const json& code = Key(d, "code12");
  if (!name.is_string() || !serial.is_string() || !code.is_string() || code.get<std::string>().size() != 24)
    Bad("\"name\", \"serialNumber\" and \"code12\" (24 hex digits) must be strings");
  s.name = Utf16(name.get<std::string>());
  s.serial = serial.get<std::string>();
  const std::string hex = code.get<std::string>();
  for (size_t i = 0; i < 12; ++i) s.code12[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  s.value32a = Num<uint32_t>(d, "value32a");
  s.value8a = Num<uint8_t>(d, "value8a");
  Nums<uint32_t, 6>(d, "values32", s.values32.data());
  s.value16a = Num<uint16_t>(d, "value16a");
  s.value16b = Num<uint16_t>(d, "value16b");
  s.runState = Num<uint8_t>(d, "runState");
  s.initFailed = Num<uint8_t>(d, "initFailed");
  s.errorCode = Num<uint32_t>(d, "errorCode");
  s.value8b = Num<uint8_t>(d, "value8b");
  s.value8c = Num<uint8_t>(d, "value8c");
  s.value8d = Num<uint8_t>(d, "value8d");
  s.value32b = Num<uint32_t>(d, "value32b");
  s.value32c = Num<uint32_t>(d, "value32c");
  return s;
}

std::vector<uint8_t> FrameMessage(const json& f) {
  WireTouchFrame frame;
  frame.deviceId = Num<uint32_t>(f, "deviceId");
  const json& touches = Key(f, "touches");
  if (!touches.is_array() || touches.size() > 255) Bad("\"touches\": expected an array of at most 255 touches");
  for (const json& t : touches) {
    WireTouchRecord r;
    r.touchId = Num<uint8_t>(t, "touchId");
    r.touchState = Num<uint8_t>(t, "touchState");
    r.byte2 = Num<uint8_t>(t, "byte2");
    r.byte3 = Num<uint8_t>(t, "byte3");
    Nums<uint16_t, 6>(t, "words", r.words.data());
    Nums<uint32_t, 6>(t, "values", r.values.data());
    frame.touches.push_back(r);
    const json& points = Key(t, "points");
    if (!points.is_array()) Bad("\"points\": expected an array");
    if (points.empty()) continue;
    WirePointList list;
    list.touchId = r.touchId;
    for (const json& p : points) {
      WireTouchPoint point;
      Nums<uint16_t, 2>(p, "words", point.words);
      point.x = Num<int32_t>(p, "x");
      point.y = Num<int32_t>(p, "y");
      list.points.push_back(point);
    }
    frame.lists.push_back(std::move(list));
  }
  return BuildTouchFrameMessage(frame);
}

// Collects the key strokes of one shortcut action: its presses, then the same keys released.
struct KeyGroup {
  double atMs = 0;
  std::vector<int32_t> presses;
  size_t releases = 0;
  bool Open() const { return !presses.empty(); }
};

void CloseKeyGroup(KeyGroup* group, Recording* out) {
  if (!group->Open()) return;
  if (group->releases != group->presses.size()) Bad("a shortcut action's key presses and releases do not match");
  if (group->presses.size() > 8) Bad("more than 8 keys in one shortcut action");
  std::array<int32_t, 3> modifiers{};
  std::array<int32_t, 5> keys{};
  for (size_t i = 0; i < group->presses.size(); ++i) (i < 3 ? modifiers[i] : keys[i - 3]) = group->presses[i];
  ReplayEvent e;
  e.atMs = group->atMs;
  e.message = BuildShortcutKeysMessage(modifiers, keys);
  out->events.push_back(std::move(e));
  *group = KeyGroup{};
}

void ReadEvent(const json& line, Recording* out, KeyGroup* keys) {
  const json& t = Key(line, "t");
  if (!t.is_number() || t.get<double>() < 0) Bad("\"t\": expected milliseconds, 0 or more");
  const json& kindJson = Key(line, "event");
  if (!kindJson.is_string()) Bad("\"event\": expected a string");
  const std::string kind = kindJson.get<std::string>();
  ReplayEvent e;
  e.atMs = t.get<double>();
  if (kind == "key") {
    const int32_t vk = Num<int32_t>(line, "virtualKey");
    const int32_t scan = Num<int32_t>(line, "scanCode");
    const bool release = Num<int32_t>(line, "release") != 0;
    if (vk < 0 || vk > 255 || scan < 0 || scan > 255 || (vk | scan) == 0) Bad("key out of range");
    if (!release) {
      if (keys->releases > 0) CloseKeyGroup(keys, out);
      if (!keys->Open()) keys->atMs = e.atMs;
      keys->presses.push_back(KeyEntry(static_cast<uint8_t>(vk), static_cast<uint8_t>(scan)));
    } else {
      if (keys->releases >= keys->presses.size() ||
          keys->presses[keys->releases] != KeyEntry(static_cast<uint8_t>(vk), static_cast<uint8_t>(scan)))
        Bad("a key release that does not follow its shortcut action's presses");
      ++keys->releases;
    }
    return;
  }
  CloseKeyGroup(keys, out);
  if (kind == "frame") {
    e.message = FrameMessage(Key(line, "frame"));
  } else if (kind == "broadcast") {
    e.message = BuildShortcutBroadcastMessage(Num<uint32_t>(line, "wParam"));
  } else if (kind == "plug") {
    e.kind = Num<int32_t>(line, "plugged") != 0 ? ReplayEvent::Kind::Plug : ReplayEvent::Kind::Unplug;
    e.device = DeviceFrom(Key(line, "device"));
  } else if (kind == "state") {
    const json& s = Key(line, "state");
    e.kind = ReplayEvent::Kind::State;
    e.device.id = Num<uint32_t>(s, "deviceId");
    e.device.value16b = Num<uint16_t>(s, "stateValue");
    e.device.runState = Num<uint8_t>(s, "runState");
    e.device.initFailed = Num<uint8_t>(s, "stateFlag");
    e.device.errorCode = Num<uint32_t>(s, "stateCode");
  } else if (kind == "link") {
    if (Num<int32_t>(line, "connected") != 0) return;
    e.kind = ReplayEvent::Kind::Bye;
  } else {
    Bad("unknown event \"" + kind + "\"");
  }
  out->events.push_back(std::move(e));
}

}  // namespace

bool LoadRecording(const std::string& path, Recording* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  std::string text;
  int number = 0;
  KeyGroup keys;
  try {
    while (std::getline(in, text)) {
      ++number;
      if (text.empty()) continue;
      const json line = json::parse(text);
      if (number == 1) {
        if (!line.is_object() || line.value("format", "") != "velkinctl recording") Bad("not a velkinctl recording");
        if (Num<int32_t>(line, "version") != 1) Bad("recording version " + Key(line, "version").dump() + " is not 1");
        const json& devices = Key(line, "devices");
        if (!devices.is_array() || devices.size() > 32) Bad("\"devices\": expected an array of at most 32 devices");
        for (const json& d : devices) out->devices.push_back(DeviceFrom(d));
        continue;
      }
      ReadEvent(line, out, &keys);
    }
    if (number == 0) Bad("empty file");
    ++number;
    CloseKeyGroup(&keys, out);
  } catch (const std::exception& e) {
    *error = path + (number == 0 ? std::string() : " line " + std::to_string(number)) + ": " + e.what();
    return false;
  }
  return true;
}

Replay::Replay(const SimOptions& options, Recording recording)
    : options_(options), recording_(std::move(recording)), engine_([&] {
        EngineOptions e;
        e.bindAddress = options.bindAddress;
        e.port = options.port;
        e.heartbeatMs = 1000;
        e.clientTimeoutMs = 10000;
        e.verbose = options.verbose;
        return e;
      }()) {}

Replay::~Replay() { engine_.Stop(); }

bool Replay::Start(std::string* error) {
  devices_ = DeviceService::Install(engine_);
  for (const SimDevice& d : recording_.devices) devices_->AddDevice(d);
  transfers_ = TransferModule::Install(engine_);
  if (!engine_.Start(error)) return false;
  std::printf("velkin-sim: listening on %s:%u\n", options_.bind.c_str(), engine_.Port());
  std::fflush(stdout);
  Say("replaying %zu device(s) and %zu event(s) at speed %g once a client is up", recording_.devices.size(),
      recording_.events.size(), options_.speed);
  return true;
}

int Replay::Run() {
  const char* why = nullptr;
  auto wait = [&](uint64_t us) {
    why = WaitForStopRequest(us);
    return why == nullptr;
  };
  while (engine_.ClientsUp() == 0 && wait(20000)) {
  }
  if (why == nullptr) {
    Say("a client is up: replay starts");
    const uint64_t startUs = NowUs();
    for (const ReplayEvent& e : recording_.events) {
      const uint64_t dueUs = startUs + static_cast<uint64_t>(e.atMs * 1000.0 / options_.speed);
      for (uint64_t now = NowUs(); now < dueUs && why == nullptr; now = NowUs())
        wait(std::min<uint64_t>(dueUs - now, kWaitSliceUs));
      if (why != nullptr) break;
      Play(e);
    }
    if (why == nullptr) Say("replay done");
  }
  while (why == nullptr) wait(kWaitSliceUs);
  std::printf("velkin-sim: stopping on %s, saying goodbye to %zu client(s)\n", why, engine_.ClientsUp());
  std::fflush(stdout);
  engine_.Stop();
  return 0;
}

// The record of a recorded device as the wire carries it.
static WireDeviceInfo WireRecordOf(const SimDevice& d) {
  WireDeviceInfo w;
  static_cast<DeviceRecordFields&>(w) = d;
  w.deviceId = d.id;
  w.serialNumber = d.serial;
  w.name = d.name;
  w.terminate = true;
  return w;
}

void Replay::Play(const ReplayEvent& e) {
  const SimDevice& d = e.device;
  switch (e.kind) {
    case ReplayEvent::Kind::Message:
      engine_.BroadcastAppMessage(e.message);
      break;
    case ReplayEvent::Kind::Plug:
      if (devices_->Device(d.id)) {
        devices_->UpdateDevice(d.id, [&](SimDevice& s) { s = d; });
      } else {
        devices_->AddDevice(d);
      }
      engine_.BroadcastAppMessage(BuildDevicePluginMessage(
          WireRecordOf(d),
          true));
      break;
    case ReplayEvent::Kind::Unplug:
      if (devices_->Device(d.id)) {
        devices_->UpdateDevice(d.id, [&](SimDevice& s) { s = d; });
        devices_->UnplugDevice(d.id);
      } else {
        engine_.BroadcastAppMessage(BuildDevicePluginMessage(
            WireRecordOf(d),
            false));
      }
      break;
    case ReplayEvent::Kind::State:
      if (!devices_->SetDeviceState(d.id, d.runState, d.errorCode, d.initFailed, d.value16b))
        engine_.BroadcastAppMessage(
            BuildDeviceStateMessage(WireDeviceState{d.id, d.value16b, d.runState, d.initFailed, d.errorCode}));
      break;
    case ReplayEvent::Kind::Bye:
      for (const ClientLink& c : engine_.Clients())
        if (c.up) engine_.SendServiceBye(c.peer);
      break;
  }
}

void Replay::Say(const char* fmt, ...) const {
  if (!options_.verbose) return;
  va_list args;
  va_start(args, fmt);
  std::fprintf(stderr, "velkin-sim: ");
  std::vfprintf(stderr, fmt, args);
  std::fprintf(stderr, "\n");
  va_end(args);
}

}  // namespace velkin::sim
