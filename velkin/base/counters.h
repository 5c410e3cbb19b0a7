// counters.h - the session's monotonic counters behind GetSessionStatistics.
//
// Every part of the session counts into one SessionCounters held by the
// session: relaxed atomics, no lock, no allocation. The list below is the one
// place that names them; it matches the fields of VelkinStatistics after its
// two leading words, in the same order.
//
// Where each is counted: the receiver for datagrams and their drop reasons
// (an unexpected control or bye form from a trusted source counts as
// malformed; a session datagram while the link is down as another
// session's); the decoders and the message router for malformed messages;
// the event queue for events (a shortcut action that finds its thread's
// queue full counts as an event dropped); the transfers for large messages
// (bitmapsRetransmitted also counts the sender's repeated announces); the
// link for ups, downs and requests; the command procedure for timeouts.
// eventsCoalesced counts the state events merged away under a full event
// pool (event_queue.h).
#pragma once

#include <atomic>
#include <cstdint>

#define VELKIN_SESSION_COUNTERS(X) \
  X(datagramsReceived)             \
  X(datagramsSent)                 \
  X(droppedWrongSource)            \
  X(droppedWrongSession)           \
  X(droppedSequence)               \
  X(droppedMalformed)              \
  X(droppedOversize)               \
  X(receiveErrors)                 \
  X(eventsDelivered)               \
  X(eventsDropped)                 \
  X(eventsCoalesced)               \
  X(inboundRecordsExhausted)       \
  X(outboundRecordsExhausted)      \
  X(repliesDropped)                \
  X(largeReceivedCompleted)        \
  X(largeReceivedAbandoned)        \
  X(largeSentCompleted)            \
  X(largeSentAbandoned)            \
  X(fragmentsRetransmitted)        \
  X(bitmapsRetransmitted)          \
  X(linkUps)                       \
  X(linkDowns)                     \
  X(commandTimeouts)               \
  X(requestsSent)                  \
  X(acceptedFromOtherPort)

namespace velkin {

struct SessionCounters {
#define VELKIN_COUNTER_FIELD(name) std::atomic<uint64_t> name{0};
  VELKIN_SESSION_COUNTERS(VELKIN_COUNTER_FIELD)
#undef VELKIN_COUNTER_FIELD
};

// Adds one (or n) to a counter. Relaxed: the counters order nothing.
inline void Count(std::atomic<uint64_t>& counter, uint64_t n = 1) {
  counter.fetch_add(n, std::memory_order_relaxed);
}

}  // namespace velkin
