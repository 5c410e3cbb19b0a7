#include "velkin/events/dispatch.h"

#include "velkin/commands/channel.h"

namespace velkin {

void DispatchAppMessage(SdkUser* u, uint8_t tag, const uint8_t* message, int32_t length) {
  if (length <= 0) return;
  switch (message[0]) {
    case AppGeneralReply:
    case AppTouchSystemReply:
    case AppScanPatternReply:
    case AppProcessReply:
    case AppSspReply:
      HandleReply(u, tag, message, length);
      break;
    default:
      break;  // TODO(dispatch): notifications and shortcut actions
  }
}

}  // namespace velkin
