// The link: manager and receiver thread bodies and the single-datagram send.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

// The bytes in front of every Message datagram's application message (kind,
// session, tag, sequence); a request buffer keeps this room free for them.
constexpr int32_t kLinkHeaderBytes = 4;

// Body of the manager thread (argument: the SdkUser). Starts the receiver
// thread, keeps the link, and stops the receiver at the end. The session's
// handlers (SdkUser::handlers) must be set before it starts.
void ManagerMain(void* arg);

// Sends the request in u->requestBuffer (requestLength bytes behind 4 free
// header bytes) as one Message datagram with the given tag. Called with the
// request lock held (which guards the buffer). False when the link is down.
bool SendRequestMessage(SdkUser* u, uint8_t tag);

// Builds the 136-byte hello for the current session id and identity into out.
void BuildHello(const SdkUser* u, uint8_t out[136]);

}  // namespace velkin
