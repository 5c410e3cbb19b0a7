// Every command: its id, reply kind, timeout, and whether it advances the
// request sequence; with the fixed message lengths.
#pragma once

#include "velkin/commands/command.h"

namespace velkin::commands {

constexpr uint32_t kGeneralTimeoutMs = 1000;
constexpr uint32_t kUploadTimeoutMs = 20000;
constexpr uint32_t kSspTimeoutMs = 60000;

constexpr CommandInfo General(uint8_t id) { return CommandInfo{id, ReplyGeneral, kGeneralTimeoutMs, true}; }

// Device queries and run control.
constexpr CommandInfo kGetDeviceList = General(1);
constexpr CommandInfo kGetDeviceInfo = General(2);
constexpr CommandInfo kGetDeviceState = General(3);
constexpr CommandInfo kStartTouchDevice = General(35);
constexpr CommandInfo kStopTouchDevice = General(36);
constexpr CommandInfo kPauseTouchDevice = General(37);
constexpr CommandInfo kRestartTouchDevice = General(38);
constexpr CommandInfo kGetDeviceStatusCode = General(56);
constexpr CommandInfo kGetDeviceProcess{59, ReplyProcess, kGeneralTimeoutMs, false};

// Configuration.
constexpr CommandInfo kGetDeviceSettingConfig = General(4);
constexpr CommandInfo kGetDeviceTouchConfig = General(5);
constexpr CommandInfo kGetDeviceCalibrationConfig = General(6);
constexpr CommandInfo kGetDeviceAdvanceConfig = General(7);
constexpr CommandInfo kGetDeviceFunctionConfig = General(8);
constexpr CommandInfo kSetClientSettings = General(20);
constexpr CommandInfo kSetDeviceSettingsConfig = General(22);
constexpr CommandInfo kSetDeviceTouchConfig = General(24);
constexpr CommandInfo kSetDeviceCalibrationConfig = General(25);
constexpr CommandInfo kSetDeviceAdvanceConfig = General(26);
constexpr CommandInfo kSetDeviceFunctionConfig = General(27);
constexpr CommandInfo kDeviceCalibrationFineTuning = General(28);
constexpr CommandInfo kRecoverTouchDeviceConfig = General(29);
constexpr CommandInfo kApplyTouchDeviceConfig = General(30);
constexpr CommandInfo kGetDeviceHardwareDevConfig = General(61);
constexpr CommandInfo kSetDeviceHardwareDevConfig = General(62);

// Recording, uploads and the SSP initialisation.
constexpr CommandInfo kStartTouchDeviceRecord = General(40);
constexpr CommandInfo kCancelTouchDeviceRecord = General(41);
constexpr CommandInfo kFinishTouchDeviceRecord = General(42);
constexpr CommandInfo kSetDeviceTouchSystemFile{57, ReplyTouchSystem, kUploadTimeoutMs, true};
constexpr CommandInfo kSetDeviceScanPatternFile{58, ReplyScanPattern, kUploadTimeoutMs, true};
constexpr CommandInfo kInitDeviceSsp{60, ReplySsp, kSspTimeoutMs, true};

// Message lengths of the commands whose request is fixed.
constexpr uint32_t kHeaderOnlyLength = 10;        // no body
constexpr uint32_t kDeviceIdLength = 14;          // the device id
constexpr uint32_t kStatusCodeRequestLength = 18; // device id, buffer size
constexpr uint32_t kUploadHeaderLength = 18;      // device id, file size, then the file

}  // namespace velkin::commands
