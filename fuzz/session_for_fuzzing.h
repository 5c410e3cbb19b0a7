// A session object without sockets or threads, enough for the application
// message dispatcher: event queue, response slots, a shortcut sink that does
// nothing. Events queued by one input are drained (and checked) before the next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin::fuzz {

// The one session of the fuzzing process (created on first use).
SdkUser* FuzzSession();

// Takes every queued event off the queue, checks it and recycles its node;
// aborts on a frame whose point lists break their invariants.
void DrainEvents(SdkUser* u);

// Checks a built touch frame that occupies `bytes` bytes from frame: records
// and points inside, aligned, each list exactly pointCount long. Aborts otherwise.
void CheckTouchFrame(const TouchPointFrame* frame, size_t bytes);

}  // namespace velkin::fuzz
