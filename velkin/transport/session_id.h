// Session ids: the byte by which the service tells the sessions of one
// address apart. No two live sessions of this process hold the same id; the
// ids in use are kept in one process-wide table.
#pragma once

#include <cstdint>

namespace velkin {

// The id of a new session: the first id from a starting value upwards that no
// other live session of the process holds, below 255. The starting value is
// the millisecond clock plus the session's receive port (host order), modulo
// 255, so that sessions of two processes started in the same millisecond
// differ too (their ports do). With all 255 taken, the starting value itself
// (then shared).
uint8_t ClaimSessionId(uint32_t nowMs, uint16_t receivePort);

// A re-hello's id: the next id after current (wrapping from 255 to 0) that no
// other live session holds; current is given back.
uint8_t NextSessionId(uint8_t current);

// Gives back the id of a session that ends.
void ReleaseSessionId(uint8_t id);

}  // namespace velkin
