#include "velkin/commands/channel.h"

namespace velkin {

// TODO(commands): response slots and the reply handler.
bool ChannelCreate(SdkUser*) { return true; }
void ChannelRelease(SdkUser*) {}
void HandleReply(SdkUser*, uint8_t, const uint8_t*, int32_t) {}

}  // namespace velkin
