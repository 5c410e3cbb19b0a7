// Shortcut actions ('?' messages): synthesised key strokes or a broadcast of
// the registered window message, through the application's sink when one is
// set, else through the platform's own operations.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

constexpr int32_t kShortcutMessageBytes = 38;

// Called with the link lock held.
void RunShortcutAction(SdkUser* u, const uint8_t* message, int32_t length);

}  // namespace velkin
