// Shortcut actions ('?' messages): synthesised key strokes or a broadcast of
// the registered window message, through the application's sink when one is
// set, else through the platform's own operations.
//
// Message (at least 38 bytes; bytes from 38 on are ignored):
//   0 '?'   1 sub-kind: 1 keys, 2 broadcast, others ignored
//   2 broadcast value (32-bit, the broadcast's wParam)
//   6 three modifier entries, 18 five key entries (signed 32-bit each)
// An entry <= 0 is no key; otherwise bits 0-7 are the virtual-key code and
// bits 8-15 the hardware scan code.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

constexpr int32_t kShortcutMessageBytes = 38;

enum ShortcutSubKind : uint8_t {
  ShortcutKeys = 1,
  ShortcutBroadcast = 2,
};

// Carries out one '?' message: keys press modifiers 1-3, press keys 1-5,
// release modifiers 1-3, release keys 1-5 (entries for no key skipped); a
// broadcast posts the registered message id with wParam from bytes 2-5 and
// lParam 0. Called with the link lock held, which also guards the sink.
void RunShortcutAction(SdkUser* u, const uint8_t* message, int32_t length);

}  // namespace velkin
