// SetClientSettings: the client's name and option bytes, kept by the link
// for every later hello and sent to the service.
#include <cstring>

#include "velkin/api/session.h"
#include "velkin/commands/command_table.h"

using namespace velkin;
using namespace velkin::commands;

namespace {

// Reserved byte at 10, the identity (name, then the two option bytes) from 11.
constexpr uint32_t kClientSettingsLength = 141;
constexpr uint32_t kIdentityInBody = 1;

}  // namespace

extern "C" SdkResult SetClientSettings(const ClientSettings* settings, SdkUser* handle) {
  RequestChannel* channel = ChannelOf(handle);
  if (SdkResult r = CommandPrecheck(channel); r != VELKIN_OK) return r;
  if (settings == nullptr) return VELKIN_INVALID_ARGUMENT;
  return RunCommand(
      channel, kSetClientSettings, kClientSettingsLength,
      [channel, settings](uint8_t* body) {
        // The link takes the new identity before the request goes out, so
        // the next hello announces it whatever becomes of the request.
        const ClientIdentity identity = LinkSetIdentity(&channel->link, settings);
        std::memset(body, 0, kClientSettingsLength - kMessageHeaderBytes);
        WriteClientIdentity(body + kIdentityInBody, identity);
      },
      kReadEmptyReply);
}
