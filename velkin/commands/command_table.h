// Every command: its id, reply kind, timeout, and whether it advances the
// request sequence; with the fixed message lengths.
#pragma once

#include "velkin/commands/command.h"

namespace velkin::commands {

constexpr uint32_t kGeneralTimeoutMs = 1000;
constexpr uint32_t kUploadTimeoutMs = 20000;
constexpr uint32_t kSspTimeoutMs = 60000;

constexpr CommandSpec General(uint8_t id) { return CommandSpec{id, ReplyGeneral, kGeneralTimeoutMs, true}; }

// Device queries and run control.
constexpr CommandSpec kGetDeviceList = General(1);
constexpr CommandSpec kGetDeviceInfo = General(2);
constexpr CommandSpec kGetDeviceState = General(3);
constexpr CommandSpec kStartTouchDevice = General(35);
constexpr CommandSpec kStopTouchDevice = General(36);
constexpr CommandSpec kPauseTouchDevice = General(37);
constexpr CommandSpec kRestartTouchDevice = General(38);
constexpr CommandSpec kGetDeviceStatusCode = General(56);
constexpr CommandSpec kGetDeviceProcess{59, ReplyProcess, kGeneralTimeoutMs, false};

// Configuration.
constexpr CommandSpec kGetDeviceSettingConfig = General(4);
constexpr CommandSpec kGetDeviceTouchConfig = General(5);
constexpr CommandSpec kGetDeviceCalibrationConfig = General(6);
constexpr CommandSpec kGetDeviceAdvanceConfig = General(7);
constexpr CommandSpec kGetDeviceFunctionConfig = General(8);
constexpr CommandSpec kSetClientSettings = General(20);
constexpr CommandSpec kSetDeviceSettingsConfig = General(22);
constexpr CommandSpec kSetDeviceTouchConfig = General(24);
constexpr CommandSpec kSetDeviceCalibrationConfig = General(25);
constexpr CommandSpec kSetDeviceAdvanceConfig = General(26);
constexpr CommandSpec kSetDeviceFunctionConfig = General(27);
constexpr CommandSpec kDeviceCalibrationFineTuning = General(28);
constexpr CommandSpec kRecoverTouchDeviceConfig = General(29);
constexpr CommandSpec kApplyTouchDeviceConfig = General(30);
constexpr CommandSpec kGetDeviceHardwareDevConfig = General(61);
constexpr CommandSpec kSetDeviceHardwareDevConfig = General(62);

// Recording, uploads and the SSP initialisation.
constexpr CommandSpec kStartTouchDeviceRecord = General(40);
constexpr CommandSpec kCancelTouchDeviceRecord = General(41);
constexpr CommandSpec kFinishTouchDeviceRecord = General(42);
constexpr CommandSpec kSetDeviceTouchSystemFile{57, ReplyTouchSystem, kUploadTimeoutMs, true};
constexpr CommandSpec kSetDeviceScanPatternFile{58, ReplyScanPattern, kUploadTimeoutMs, true};
constexpr CommandSpec kInitDeviceSsp{60, ReplySsp, kSspTimeoutMs, true};

// Message lengths of the commands whose request is fixed.
constexpr uint32_t kHeaderOnlyLength = 10;        // no body
constexpr uint32_t kDeviceIdLength = 14;          // the device id
constexpr uint32_t kStatusCodeRequestLength = 18; // device id, buffer size
constexpr uint32_t kUploadHeaderLength = 18;      // device id, file size, then the file

}  // namespace velkin::commands
