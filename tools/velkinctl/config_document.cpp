#include "config_document.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>

#include "cli.h"
#include "text.h"

namespace velkinctl {

using json = nlohmann::ordered_json;

namespace {

constexpr size_t kMaxEntries = 32;

template <typename T, size_t N>
json Array(const T (&values)[N]) {
  json out = json::array();
  for (const T& v : values) out.push_back(v);
  return out;
}

[[noreturn]] void Bad(const std::string& path, const std::string& what) {
  throw Failure{kExitFailed, path + ": " + what};
}

std::string Shown(const json& value) {
  std::string text = value.dump();
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// The object at path with exactly the keys it may have; `required` keys must be there.
const json& Object(const json& value, const std::string& path, const std::set<std::string>& allowed,
                   const std::set<std::string>& required) {
  if (!value.is_object()) Bad(path.empty() ? "document" : path, "expected an object, got " + Shown(value));
  const std::string prefix = path.empty() ? "" : path + ".";
  for (const auto& [key, item] : value.items())
    if (allowed.count(key) == 0) Bad(prefix + key, "unknown key");
  for (const std::string& key : required)
    if (!value.contains(key)) Bad(prefix + key, "missing");
  return value;
}

uint64_t Integer(const json& value, const std::string& path, uint64_t max) {
  if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<int64_t>() < 0) ||
      value.get<uint64_t>() > max)
    Bad(path, "expected an integer from 0 to " + std::to_string(max) + ", got " + Shown(value));
  return value.get<uint64_t>();
}

template <typename T>
T Field(const json& object, const std::string& path, const char* key) {
  return static_cast<T>(Integer(object.at(key), path + "." + key, std::numeric_limits<T>::max()));
}

template <typename T, size_t N>
void Fields(const json& object, const std::string& path, const char* key, T (&out)[N]) {
  const json& value = object.at(key);
  const std::string where = path + "." + key;
  if (!value.is_array() || value.size() != N)
    Bad(where, "expected an array of " + std::to_string(N) + " integers, got " + Shown(value));
  for (size_t i = 0; i < N; ++i)
    out[i] = static_cast<T>(Integer(value[i], where + "[" + std::to_string(i) + "]", std::numeric_limits<T>::max()));
}

const json& Entries(const json& object, const std::string& path) {
  const json& value = object.at("entries");
  if (!value.is_array()) Bad(path + ".entries", "expected an array of entries, got " + Shown(value));
  if (value.size() > kMaxEntries)
    Bad(path + ".entries", "at most 32 entries, got " + std::to_string(value.size()));
  return value;
}

std::string EntryPath(const std::string& path, size_t i) { return path + ".entries[" + std::to_string(i) + "]"; }

void Flatten(const json& value, const std::string& path, std::vector<std::pair<std::string, json>>* out) {
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) Flatten(item, path + "." + key, out);
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) Flatten(value[i], path + "[" + std::to_string(i) + "]", out);
  } else {
    out->emplace_back(path, value);
  }
}

}  // namespace

const std::vector<std::string>& BlockNames() {
  static const std::vector<std::string> kNames{"setting", "touch", "calibration", "advance", "function", "hardware"};
  return kNames;
}

json BlockJson(const ConfigBlocks& b, const std::string& name) {
  if (name == "setting" && b.setting) {
    const DeviceSettingConfig& s = *b.setting;
    return json{{"settingBytes", Array(s.settingBytes)},
                {"settingValue", s.settingValue},
                {"settingWord1", s.settingWord1},
                {"settingWord2", s.settingWord2}};
  }
  if (name == "touch" && b.touch) {
    json entries = json::array();
    for (size_t i = 0; i < std::min<size_t>(b.touch->entryCount, kMaxEntries); ++i)
      entries.push_back(json{{"entryByte", b.touch->entries[i].entryByte}, {"values", Array(b.touch->entries[i].values)}});
    return json{{"touchByte", b.touch->touchByte}, {"entries", entries}};
  }
  if (name == "calibration" && b.calibration) {
    json entries = json::array();
    for (size_t i = 0; i < std::min<size_t>(b.calibration->entryCount, kMaxEntries); ++i) {
      const CalibrationEntry& e = b.calibration->entries[i];
      entries.push_back(json{{"head", Array(e.head)}, {"values", Array(e.values)}, {"flags", Array(e.flags)},
                             {"words", Array(e.words)}});
    }
    return json{{"entries", entries}};
  }
  if (name == "advance" && b.advance) return json{{"bytes", Array(b.advance->bytes)}, {"words", Array(b.advance->words)}};
  if (name == "function" && b.function) return json{{"bytes", Array(b.function->bytes)}};
  if (name == "hardware" && b.hardware) return Hex(b.hardware->data(), b.hardware->size());
  return nullptr;
}

json ConfigDocument(uint32_t deviceId, const ConfigBlocks& blocks) {
  json doc{{"format", "velkin config"}, {"version", 1}, {"deviceId", deviceId}};
  for (const std::string& name : BlockNames())
    if (json block = BlockJson(blocks, name); !block.is_null()) doc[name] = std::move(block);
  return doc;
}

ConfigBlocks ReadConfigDocument(const json& document) {
  Object(document, "", {"format", "version", "deviceId", "setting", "touch", "calibration", "advance", "function", "hardware"},
         {});
  if (document.contains("format") && document["format"] != "velkin config")
    Bad("format", "expected \"velkin config\", got " + Shown(document["format"]));
  if (document.contains("version") && document["version"] != 1)
    Bad("version", "expected 1, got " + Shown(document["version"]));
  if (document.contains("deviceId")) Integer(document["deviceId"], "deviceId", UINT32_MAX);
  ConfigBlocks b;
  if (document.contains("setting")) {
    const json& o = Object(document["setting"], "setting", {"settingBytes", "settingValue", "settingWord1", "settingWord2"},
                           {"settingBytes", "settingValue", "settingWord1", "settingWord2"});
    DeviceSettingConfig s{};
    Fields(o, "setting", "settingBytes", s.settingBytes);
    s.settingValue = Field<uint32_t>(o, "setting", "settingValue");
    s.settingWord1 = Field<uint16_t>(o, "setting", "settingWord1");
    s.settingWord2 = Field<uint16_t>(o, "setting", "settingWord2");
    b.setting = s;
  }
  if (document.contains("touch")) {
    const json& o = Object(document["touch"], "touch", {"touchByte", "entries"}, {"touchByte", "entries"});
    DeviceTouchConfig t{};
    t.touchByte = Field<uint8_t>(o, "touch", "touchByte");
    const json& entries = Entries(o, "touch");
    t.entryCount = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string path = EntryPath("touch", i);
      const json& e = Object(entries[i], path, {"entryByte", "values"}, {"entryByte", "values"});
      t.entries[i].entryByte = Field<uint8_t>(e, path, "entryByte");
      Fields(e, path, "values", t.entries[i].values);
    }
    b.touch = t;
  }
  if (document.contains("calibration")) {
    const json& o = Object(document["calibration"], "calibration", {"entries"}, {"entries"});
    DeviceCalibrationConfig c{};
    const json& entries = Entries(o, "calibration");
    c.entryCount = static_cast<uint8_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::string path = EntryPath("calibration", i);
      const json& e = Object(entries[i], path, {"head", "values", "flags", "words"}, {"head", "values", "flags", "words"});
      Fields(e, path, "head", c.entries[i].head);
      Fields(e, path, "values", c.entries[i].values);
      Fields(e, path, "flags", c.entries[i].flags);
      Fields(e, path, "words", c.entries[i].words);
    }
    b.calibration = c;
  }
  if (document.contains("advance")) {
    const json& o = Object(document["advance"], "advance", {"bytes", "words"}, {"bytes", "words"});
    DeviceAdvanceConfig a{};
    Fields(o, "advance", "bytes", a.bytes);
    Fields(o, "advance", "words", a.words);
    b.advance = a;
  }
  if (document.contains("function")) {
    const json& o = Object(document["function"], "function", {"bytes"}, {"bytes"});
    DeviceFunctionConfig f{};
    Fields(o, "function", "bytes", f.bytes);
    b.function = f;
  }
  if (document.contains("hardware")) {
    const json& h = document["hardware"];
    std::vector<uint8_t> bytes;
    if (!h.is_string() || !ParseHex(h.get<std::string>(), kHardwareBytes, &bytes))
      Bad("hardware", "expected a string of 7744 hex digits (3872 bytes), got " + Shown(h));
    b.hardware = std::move(bytes);
  }
  bool any = false;
  for (const std::string& name : BlockNames()) any = any || document.contains(name);
  if (!any) Bad("document", "no configuration block (setting, touch, calibration, advance, function, hardware)");
  return b;
}

std::vector<std::string> DiffBlock(const std::string& name, const json& current, const json& wanted) {
  std::vector<std::string> lines;
  if (current == wanted) return lines;
  if (name == "hardware") {
    std::vector<uint8_t> a;
    std::vector<uint8_t> b;
    ParseHex(current.get<std::string>(), kHardwareBytes, &a);
    ParseHex(wanted.get<std::string>(), kHardwareBytes, &b);
    size_t differ = 0;
    size_t first = kHardwareBytes;
    for (size_t i = 0; i < kHardwareBytes; ++i)
      if (a[i] != b[i]) {
        ++differ;
        first = std::min(first, i);
      }
    lines.push_back("hardware: " + std::to_string(differ) + " of 3872 bytes differ (first at offset " +
                    std::to_string(first) + ")");
    return lines;
  }
  std::vector<std::pair<std::string, json>> was;
  std::vector<std::pair<std::string, json>> will;
  Flatten(current, name, &was);
  Flatten(wanted, name, &will);
  for (const auto& [path, value] : will) {
    auto it = std::find_if(was.begin(), was.end(), [&](const auto& p) { return p.first == path; });
    if (it == was.end())
      lines.push_back(path + ": (none) -> " + value.dump());
    else if (it->second != value)
      lines.push_back(path + ": " + it->second.dump() + " -> " + value.dump());
  }
  for (const auto& [path, value] : was) {
    auto it = std::find_if(will.begin(), will.end(), [&](const auto& p) { return p.first == path; });
    if (it == will.end()) lines.push_back(path + ": " + value.dump() + " -> (none)");
  }
  return lines;
}

}  // namespace velkinctl
