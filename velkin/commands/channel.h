// The request/response channel shared by every command.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

// Creates the five response slots (locks, events, 8192 bytes of storage each).
bool ChannelCreate(SdkUser* u);
// Frees them (teardown).
void ChannelRelease(SdkUser* u);

// Stores a reply of kind '7', ';', '9', ':' or '<' in its slot and wakes its
// command. Called by DispatchAppMessage with the link lock held.
void HandleReply(SdkUser* u, uint8_t tag, const uint8_t* message, int32_t length);

}  // namespace velkin
