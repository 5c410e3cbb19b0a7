// Linux shortcut operations.
#include "velkin/platform/platform.h"

namespace velkin::platform {

// TODO(shortcut): X11 key injection and broadcast, loaded at run time.
uint32_t RegisterShortcutMessage(const char*) { return 0; }
void InjectKey(int32_t, int32_t, bool) {}
void BroadcastMessage(uint32_t, uintptr_t, intptr_t) {}

}  // namespace velkin::platform
