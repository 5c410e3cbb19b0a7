// The session's handlers for the link: each complete application message to
// the part that owns its kind (events to the event decoders, replies to the
// command channel, shortcut actions to the shortcut queue), link changes to
// the event queue, and the shortcut actions run once the link lock is free.
#pragma once

#include "velkin/transport/link_handlers.h"
#include "velkin/api/session.h"

namespace velkin {

// The handlers for session u (context: u).
LinkHandlers SessionLinkHandlers(SdkUser* u);

// The message handler itself, for the fuzz harness: routes one message by its
// kind byte. Link lock held.
void RouteAppMessage(void* session, LinkThread thread, uint8_t tag, const uint8_t* message, int32_t length);

}  // namespace velkin
