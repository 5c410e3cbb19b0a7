// A device's configuration as one JSON document with named fields:
//
//   {"format": "velkin config", "version": 1, "deviceId": 1,
//    "setting": {"settingBytes": [5 x 0..255], "settingValue": u32, "settingWord1": u16, "settingWord2": u16},
//    "touch": {"touchByte": u8, "entries": [{"entryByte": u8, "values": [4 x u16]}, ... at most 32]},
//    "calibration": {"entries": [{"head": [3 x u8], "values": [8 x u32], "flags": [4 x u8],
//                                 "words": [6 x u16]}, ... at most 32]},
//    "advance": {"bytes": [3 x u8], "words": [2 x u16]},
//    "function": {"bytes": [2 x u8]},
//    "hardware": "7744 hex digits: the opaque 3872-byte block"}
//
// A document for `config set` may leave blocks out (they are not touched);
// a block that is present must have every field. "format", "version" and
// "deviceId" are optional there; deviceId is informational (the device is
// the one named on the command line).
#pragma once

#include <velkin/velkin.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velkinctl {

constexpr size_t kHardwareBytes = 3872;

struct ConfigBlocks {
  std::optional<DeviceSettingConfig> setting;
  std::optional<DeviceTouchConfig> touch;
  std::optional<DeviceCalibrationConfig> calibration;
  std::optional<DeviceAdvanceConfig> advance;
  std::optional<DeviceFunctionConfig> function;
  std::optional<std::vector<uint8_t>> hardware;
};

// The block names in document order.
const std::vector<std::string>& BlockNames();

nlohmann::ordered_json ConfigDocument(uint32_t deviceId, const ConfigBlocks& blocks);
// The JSON form of one present block (null when absent).
nlohmann::ordered_json BlockJson(const ConfigBlocks& blocks, const std::string& name);

// Checks the whole document and reads it; throws Failure (exit 1) with a
// one-line message naming the field ("touch.entries[3].values[1]: ...").
ConfigBlocks ReadConfigDocument(const nlohmann::ordered_json& document);

// "path: old -> new" lines for every field that differs between two forms of a block.
std::vector<std::string> DiffBlock(const std::string& name, const nlohmann::ordered_json& current,
                                   const nlohmann::ordered_json& wanted);

}  // namespace velkinctl
