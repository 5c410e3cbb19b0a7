#include "velkin/events/shortcut.h"

#include "velkin/transport/wire_bytes.h"
#include "velkin/platform/platform.h"

namespace velkin {

namespace {

constexpr int kModifierCount = 3;
constexpr int kKeyCount = 5;
constexpr int kModifiersOffset = 6;
constexpr int kKeysOffset = 18;

// One key event through the sink's key function, or the platform's when none is set.
void Key(SdkUser* u, int32_t entry, bool release) {
  if (entry <= 0) return;
  const int32_t virtualKey = entry & 0xFF;
  const int32_t scanCode = (entry >> 8) & 0xFF;
  if (u->shortcutKey != nullptr) {
    u->shortcutKey(virtualKey, scanCode, release ? 1 : 0, u->shortcutUser);
  } else {
    platform::InjectKey(virtualKey, scanCode, release);
  }
}

void KeyEntries(SdkUser* u, const uint8_t* entries, int count, bool release) {
  for (int i = 0; i < count; ++i) Key(u, ReadI32(entries + 4 * i), release);
}

}  // namespace

void RunShortcutAction(SdkUser* u, const uint8_t* message, int32_t length) {
  if (length < kShortcutMessageBytes) return;
  switch (message[1]) {
    case ShortcutKeys: {
      const uint8_t* modifiers = message + kModifiersOffset;
      const uint8_t* keys = message + kKeysOffset;
      KeyEntries(u, modifiers, kModifierCount, false);
      KeyEntries(u, keys, kKeyCount, false);
      KeyEntries(u, modifiers, kModifierCount, true);
      KeyEntries(u, keys, kKeyCount, true);
      break;
    }
    case ShortcutBroadcast: {
      const uintptr_t wParam = ReadU32(message + 2);
      if (u->shortcutBroadcast != nullptr) {
        u->shortcutBroadcast(u->shortcutMessage, wParam, 0, u->shortcutUser);
      } else {
        platform::BroadcastMessage(u->shortcutMessage, wParam, 0);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace velkin

extern "C" SdkResult SetShortcutSinkPro(ShortcutKeyProc key, ShortcutBroadcastProc broadcast, void* user,
                                        SdkUser* handle) {
  if (handle == nullptr) return VELKIN_NULL_HANDLE;
  velkin::platform::MutexLock(handle->linkLock);
  handle->shortcutKey = key;
  handle->shortcutBroadcast = broadcast;
  handle->shortcutUser = user;
  velkin::platform::MutexUnlock(handle->linkLock);
  return VELKIN_OK;
}
