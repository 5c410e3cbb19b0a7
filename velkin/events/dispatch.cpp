#include "velkin/events/dispatch.h"

#include "velkin/events/device_record.h"
#include "velkin/events/touch_frame.h"

namespace velkin {

namespace {

constexpr int32_t kDeviceStateMessageBytes = 1 + kDeviceStateBytes;

}  // namespace

void DispatchEventMessage(SdkUser* u, const uint8_t* message, int32_t length) {
  if (message == nullptr || length <= 0) {
    Count(u->counters.droppedMalformed);
    return;
  }
  const uint8_t* body = message + 1;
  const int32_t bodyLength = length - 1;
  switch (message[0]) {
    case AppTouchFrame:
      DecodeTouchFrame(u, body, bodyLength);
      break;
    case AppDeviceState:
      if (length == kDeviceStateMessageBytes) {
        PostDeviceState(u, body);
      } else {
        Count(u->counters.droppedMalformed);
      }
      break;
    case AppDevicePlugin:
      PostDeviceNotification(u, body, bodyLength, true);
      break;
    case AppDeviceRemoval:
      PostDeviceNotification(u, body, bodyLength, false);
      break;
    default:
      Count(u->counters.droppedMalformed);
      break;
  }
}

}  // namespace velkin
