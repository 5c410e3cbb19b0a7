// Writes the fuzzers' seed corpus: valid messages of every kind, made with the
// stand-in service's builders, plus inputs that once were or could be
// findings. Usage: fuzz_seeds <corpus directory>  (writes <dir>/<target>/<name>)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "simulator/engine/message_builders.h"

namespace {

using namespace velkin::sim;
namespace fs = std::filesystem;

fs::path gRoot;

void Write(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path dir = gRoot / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Body(const std::vector<uint8_t>& message) { return {message.begin() + 1, message.end()}; }

std::vector<uint8_t> Tagged(uint8_t tag, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> t{tag};
  t.insert(t.end(), message.begin(), message.end());
  return t;
}

std::vector<uint8_t> Reply(uint8_t kind, int32_t status, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m{kind, 0};
  AppendLe32(m, static_cast<uint32_t>(status));
  AppendLe32(m, static_cast<uint32_t>(payload.size()));
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
    return 2;
  }
  gRoot = argv[1];

  // ---- touch frames (bodies) ----
  std::vector<std::pair<std::string, WireTouchFrame>> frames;
  frames.push_back({"empty", WireTouchFrame{}});
  frames.push_back({"two_touches", SampleTouchFrame(7, 2, 3)});
  frames.push_back({"many_touches", SampleTouchFrame(7, 40, 1)});
  {
    WireTouchFrame f = SampleTouchFrame(7, 3, 2);
    f.lists[1].touchId = 1;  // two lists for touch 1, none for touch 2
    frames.push_back({"chained_lists", f});
  }
  {
    WireTouchFrame f = SampleTouchFrame(7, 2, 2);
    f.lists[0].touchId = 99;  // names no touch
    f.lists[1].points.clear();
    frames.push_back({"unmatched_and_empty_lists", f});
  }
  {
    WireTouchFrame f = SampleTouchFrame(7, 2, 1);
    f.touches[1].touchId = f.touches[0].touchId;  // two records with one id
    frames.push_back({"duplicate_ids", f});
  }
  for (const auto& [name, f] : frames) Write("touch_frame", name, Body(BuildTouchFrameMessage(f)));
  {
    // 12n overflows 32 bits: computed carelessly the list seems 13 bytes long.
    WireTouchFrame f = SampleTouchFrame(7, 1, 0);
    f.lists[0].declaredCount = 0x15555556;
    auto body = Body(BuildTouchFrameMessage(f));
    body.resize(body.size() + 8);
    Write("touch_frame", "regression_point_count_overflow", body);
  }

  // ---- device records ----
  {
    auto d = SampleDeviceInfo(1, u"");
    d.terminate = false;
    Write("device_record", "no_name", BuildDeviceRecord(d));
  }
  Write("device_record", "named", BuildDeviceRecord(SampleDeviceInfo(2)));
  Write("device_record", "longest_name", BuildDeviceRecord(SampleDeviceInfo(3, std::u16string(258, u'n'))));
  {
    auto d = SampleDeviceInfo(4, u"Unterminated");
    d.terminate = false;
    Write("device_record", "unterminated_name", BuildDeviceRecord(d));
  }

  // ---- whole messages for the dispatcher (tag byte first) ----
  Write("dispatch", "touch_frame", Tagged(0, BuildTouchFrameMessage(SampleTouchFrame(7, 2, 3))));
  Write("dispatch", "device_state", Tagged(0, BuildDeviceStateMessage({1, 2, 3, 4, 5})));
  Write("dispatch", "device_plugin", Tagged(0, BuildDevicePluginMessage(SampleDeviceInfo(1), true)));
  Write("dispatch", "device_removal", Tagged(0, BuildDevicePluginMessage(SampleDeviceInfo(1), false)));
  Write("dispatch", "shortcut_keys",
        Tagged(0, BuildShortcutKeysMessage({KeyEntry(0x11, 0x1D), 0, 0}, {KeyEntry(0x43, 0x2E), 0, 0, 0, 0})));
  Write("dispatch", "shortcut_broadcast", Tagged(0, BuildShortcutBroadcastMessage(0x1234)));
  Write("dispatch", "general_reply", Tagged(1, Reply('7', 0, BuildDeviceRecord(SampleDeviceInfo(1)))));
  Write("dispatch", "general_reply_status", Tagged(1, Reply('7', 21, {})));
  Write("dispatch", "process_reply", Tagged(0, Reply(';', 0, {42})));
  Write("dispatch", "touch_system_reply", Tagged(0, Reply('9', 0, {})));
  Write("dispatch", "scan_pattern_reply", Tagged(0, Reply(':', 0, {})));
  Write("dispatch", "ssp_reply", Tagged(0, Reply('<', 0, {})));
  return 0;
}
