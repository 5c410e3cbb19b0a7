// SetClientSettings: the client's name and option bytes, kept by the session
// for every later hello and sent to the service.
#include <cstring>

#include "velkin/commands/command_table.h"
#include "velkin/transport/wide_string.h"

using namespace velkin;
using namespace velkin::commands;

namespace {

// Reserved byte at 10, the name (64 UTF-16 units) from 11, the flags at 139 and 140.
constexpr uint32_t kClientSettingsLength = 141;
constexpr int kNameUnits = kClientNameUnits;

}  // namespace

extern "C" SdkResult SetClientSettings(const ClientSettings* settings, SdkUser* handle) {
  if (SdkResult r = CommandPrecheck(handle); r != VELKIN_OK) return r;
  if (settings == nullptr) return VELKIN_INVALID_ARGUMENT;
  SdkUser* u = handle;
  return RunCommand(
      u, kSetClientSettings, kClientSettingsLength,
      [u, settings](uint8_t* body) {
        // The session takes the new identity before the request goes out, so
        // the next hello announces it whatever becomes of the request. The
        // receiver builds hellos under the link lock.
        platform::MutexLock(u->link.linkLock);
        CopyBoundedName(u->link.clientName, settings->clientName, kNameUnits);
        u->link.clientFlag1 = settings->clientFlag1;
        u->link.clientFlag2 = settings->clientFlag2;
        platform::MutexUnlock(u->link.linkLock);
        // Only this command writes the identity, and the general command lock
        // is held: reading it without the link lock is safe.
        std::memset(body, 0, kClientSettingsLength - 10);
        for (int i = 0; i < kNameUnits; ++i) {
          WriteU16(body + 1 + 2 * i, u->link.clientName[i]);
          if (u->link.clientName[i] == 0) break;
        }
        body[129] = u->link.clientFlag1;
        body[130] = u->link.clientFlag2;
      },
      kReadEmptyReply);
}
