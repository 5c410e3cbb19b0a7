// Routing of complete application messages by their kind byte.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

// Application message kinds.
enum AppMessageKind : uint8_t {
  AppTouchFrame = '2',
  AppDeviceState = '3',
  AppDevicePlugin = '4',
  AppDeviceRemoval = '5',
  AppRequest = '6',
  AppGeneralReply = '7',
  AppTouchSystemReply = '9',
  AppScanPatternReply = ':',
  AppProcessReply = ';',
  AppSspReply = '<',
  AppShortcut = '?',
};

// Hands one complete application message (kind byte first) to its owner.
// Called on the receiver or manager thread with the link lock held; the bytes
// are valid only during the call. Must not take the link or request lock and
// must not wait on the network. Malformed messages are dropped silently.
void DispatchAppMessage(SdkUser* u, uint8_t tag, const uint8_t* message, int32_t length);

}  // namespace velkin
