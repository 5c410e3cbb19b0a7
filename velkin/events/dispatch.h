// The application message kinds, and the routing of the event kinds to their
// decoders.
#pragma once

#include <cstdint>

#include "velkin/events/event_queue.h"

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

// Decodes one event message (kind '2' to '5', kind byte first) into an event
// for the dispatcher. Called with the link lock held; the bytes are valid
// only during the call. A malformed message, or one of another kind, is
// dropped and counted.
void DispatchEventMessage(EventQueue* events, const uint8_t* message, int32_t length);

}  // namespace velkin
