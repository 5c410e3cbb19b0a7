// Sessions for the fuzz targets: made by the session's own CreateSessionParts
// (sockets, locks, channel, event queue, shortcut sink), with the session's
// link handlers but no thread. The service is a socket of this process that
// nobody reads, so that whatever the library sends goes nowhere. Events are
// delivered by the event queue's own DeliverPendingEvents to callbacks that
// check them; the shortcut sink does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velkin/api/session.h"

namespace velkin::fuzz {

// The one long-lived session of a fuzzing process (created on first use),
// with its link marked up without a handshake (for targets that drive the
// layers above the link).
SdkUser* FuzzSession();

// A new session whose link was brought up by a welcome from the service,
// handled as the receiver handles it. End it with EndLinkedSession.
SdkUser* NewLinkedSession();
void EndLinkedSession(SdkUser* u);
// Brings a session of NewLinkedSession back to the state it was made in, as
// far as datagrams can have changed it: queued events delivered, every
// transfer record back on its free list (their buffers kept), the link's
// sequences and session id as they were, the link up again by a welcome.
// Cheaper by far than a new session (sockets, locks, a 4 MiB event buffer).
void ResetLinkedSession(SdkUser* u);

// The service's address and port (network byte order), as the session knows them.
uint32_t ServiceAddress();
uint16_t ServicePort();

// Delivers every queued event of u to the checking callbacks; aborts on one
// that breaks its invariants.
void DeliverEvents(SdkUser* u);

// Checks a built touch frame: records and points aligned and, when bytes is
// not 0, inside the `bytes` bytes from frame; each list exactly pointCount
// long. Aborts otherwise.
void CheckTouchFrame(const TouchPointFrame* frame, size_t bytes);

}  // namespace velkin::fuzz
