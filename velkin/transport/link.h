// The link: manager and receiver thread bodies and the single-datagram send.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

// Body of the manager thread (argument: the SdkUser). Starts the dispatcher
// and receiver threads, keeps the link, and stops both at the end.
void ManagerMain(void* arg);

// Sends the request in u->requestBuffer (requestLength bytes behind 4 free
// header bytes) as one Message datagram with the given tag. Called with the
// request lock held; releases it on every path. False when the link is down.
bool SendRequestMessage(SdkUser* u, uint8_t tag);

// Builds the 136-byte hello for the current session id and identity into out.
void BuildHello(const SdkUser* u, uint8_t out[136]);

}  // namespace velkin
