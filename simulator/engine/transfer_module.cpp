/*
 * Runs both directions of large-message transfer as state kept for each client and guarded by
 * mutex_. Datagrams enter through OnTransferDatagram and time through OnTick. Sending is driven by
 * ticks: Send only queues a record and announces it, an incoming Bitmap only marks what is
 * missing, and the next ticks emit the fragments. Receiving is mostly driven by datagrams, with
 * ticks repeating Bitmaps and expiring stalled records. Finished messages are collected in a
 * Delivery list under mutex_ and handed to the engine after it is released. Where both locks are
 * needed, the engine lock comes first, then mutex_.
 */
#include "simulator/engine/transfer_module.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velkin::sim {

namespace {

constexpr uint8_t kAnnounce = 1;
constexpr uint8_t kBitmap = 2;
constexpr uint8_t kFragment = 3;
constexpr uint8_t kQuery = 4;
constexpr size_t kFragmentDatagramMax = kTransferFragmentPayload + 4;
constexpr uint64_t kNewestMemoryMs = 4000;  // longer than a sender keeps repeating (33 x 100 ms)
constexpr uint64_t kCatchUpMs = 2;          // fragments a late tick may send at once beyond its due

// Sequence numbers are bytes that wrap from 255 to 0. With last 250, 200 is older, but 3 is not: a
// value below 10 against a last above 240 counts as having wrapped. With last 100, 3 is older.
// Equal numbers are not older, so callers test equality themselves.
bool Older(uint8_t s, uint8_t last) { return s < last && (s >= 10 || last <= 240); }
// Fragment i is bit i % 8 of byte i / 8, lowest bit first, so fragment 9 is bit 1 of byte 1. The
// caller must keep i within the vector.
bool Bit(const std::vector<uint8_t>& bits, uint32_t i) { return ((bits[i / 8] >> (i % 8)) & 1u) != 0; }
void Set(std::vector<uint8_t>& bits, uint32_t i) { bits[i / 8] = static_cast<uint8_t>(bits[i / 8] | (1u << (i % 8))); }

}  // namespace

// ---- wire ----------------------------------------------------------------------

namespace transfer_wire {

// Rounds up: 8177 bytes give 1 fragment, 8178 give 2, and 0 bytes give 0. Up to
// kTransferMaxMessage the result is at most 255 and so fits the one-byte wire fields.
uint32_t FragmentCount(size_t messageLength) {
  return static_cast<uint32_t>((messageLength + kTransferFragmentPayload - 1) / kTransferFragmentPayload);
}

std::vector<uint8_t> Announce(uint8_t sessionId, uint8_t tag, uint8_t seq, uint8_t count) {
  return {kAnnounce, sessionId, tag, seq, count};
}

std::vector<uint8_t> Fragment(uint8_t sessionId, uint8_t seq, uint8_t index, const uint8_t* data, size_t length) {
  std::vector<uint8_t> f(4 + length);
  f[0] = kFragment;
  f[1] = sessionId;
  f[2] = seq;
  f[3] = index;
  if (length > 0) std::memcpy(f.data() + 4, data, length);
  return f;
}

std::vector<uint8_t> FragmentOf(uint8_t sessionId, uint8_t seq, uint8_t index, const std::vector<uint8_t>& message) {
  const size_t offset = static_cast<size_t>(index) * kTransferFragmentPayload;
  // Clamping the offset keeps the subtraction from wrapping, so an index past the end yields an
  // empty fragment. For a 10000-byte message, index 1 starts at 8177 and carries the remaining
  // 1823 bytes.
  const size_t n = std::min<size_t>(kTransferFragmentPayload, message.size() - std::min(offset, message.size()));
  return Fragment(sessionId, seq, index, message.data() + std::min(offset, message.size()), n);
}

std::vector<uint8_t> Query(uint8_t sessionId, uint8_t seq, uint8_t count) { return {kQuery, sessionId, seq, count}; }

std::vector<uint8_t> Bitmap(uint8_t sessionId, uint8_t tag, uint8_t seq, uint8_t count,
                            const std::vector<uint8_t>& present, int received) {
  std::vector<uint8_t> b{kBitmap, sessionId, tag, seq, 0, count};
  b.resize(6 + (count + 7u) / 8u, 0);
  for (uint8_t i : present)
    if (i < count) b[6 + i / 8] = static_cast<uint8_t>(b[6 + i / 8] | (1u << (i % 8)));
  // A non-negative received is written as given, even if it disagrees with the bits. Otherwise the
  // length of the list is used, so duplicate or out-of-range indexes are counted too.
  b[4] = static_cast<uint8_t>(received >= 0 ? received : static_cast<int>(present.size()));
  return b;
}

}  // namespace transfer_wire

// ---- state ---------------------------------------------------------------------

struct TransferModule::Outgoing {
  uint8_t tag = 0;
  uint8_t seq = 0;
  uint32_t count = 0;
  std::vector<uint8_t> message;
  std::vector<uint8_t> bits;  // the client's last Bitmap
  // Highest received count taken from a Bitmap so far; HandleBitmap uses it to recognise stale
  // ones.
  uint32_t reported = 0;
  uint32_t retries = 0;
  uint64_t lastSend = 0;
  bool bitmapArrived = false;
  bool firstBurst = true;
  // The burst in progress: fragment indexes still to send, then the query.
  bool bursting = false;
  std::vector<uint8_t> burst;
  size_t burstNext = 0;
};

struct TransferModule::Incoming {
  uint8_t tag = 0;
  uint8_t seq = 0;
  uint32_t count = 0;
  std::vector<uint8_t> payload;
  std::vector<uint8_t> bits;
  uint32_t received = 0;
  // Sum of the accepted fragment lengths. It becomes the message length, because payload is
  // allocated for full-size fragments and the last may be shorter.
  size_t bytes = 0;
  // Also moved forward when a tick repeats the Bitmap, so it shows real progress only while
  // retries is 0.
  uint64_t lastProgress = 0;
  uint32_t retries = 0;
  bool Complete() const { return received >= count; }
};

struct TransferModule::ClientState {
  Peer peer;
  uint8_t sessionId = 0;
  uint8_t nextSeq = 0;
  std::vector<std::unique_ptr<Outgoing>> outgoing;  // oldest first
  std::vector<std::unique_ptr<Incoming>> incoming;  // oldest first
  uint64_t nextFragmentAt = 0;                      // pacing of this client's bursts
  // The newest incoming message, as the client library keeps it.
  bool newestKnown = false;
  bool newestDelivered = false;
  uint8_t newestSeq = 0;
  uint8_t newestCount = 0;
  uint8_t newestTag = 0;
  uint64_t lastHeard = 0;
};

struct TransferModule::Delivery {
  Peer peer;
  uint8_t tag;
  std::vector<uint8_t> message;
};

TransferModule::TransferModule(TransferOptions options) : options_(options) {}
// Defined here because destroying clients_ needs the complete ClientState type, which the header
// only declares.
TransferModule::~TransferModule() = default;

std::shared_ptr<TransferModule> TransferModule::Install(ServiceEngine& engine, TransferOptions options) {
  auto module = std::make_shared<TransferModule>(options);
  engine.AddModule(module);
  // The callback holds the module weakly, so it does not keep it alive; once the module is gone,
  // the callback does nothing. It also drops Send's result, which leaves messagesRefused as the
  // only trace of a refusal on this path.
  std::weak_ptr<TransferModule> weak = module;
  engine.SetLargeMessageSender([weak](ServiceEngine& e, ClientLink& c, uint8_t tag, const std::vector<uint8_t>& m) {
    if (auto self = weak.lock()) self->Send(e, c, tag, m);
  });
  return module;
}

void TransferModule::SetOptions(const TransferOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

TransferOptions TransferModule::Options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

TransferStats TransferModule::Stats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

size_t TransferModule::OutgoingInFlight() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& c : clients_) n += c->outgoing.size();
  return n;
}

size_t TransferModule::IncomingInProgress() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& c : clients_) n += c->incoming.size();
  return n;
}

// Finds or creates the record for a peer and refreshes its session id, so later datagrams carry
// the current one. Call with mutex_ held. The reference survives growth of clients_, since the
// vector holds pointers, but not Forget.
TransferModule::ClientState& TransferModule::StateFor(const ClientLink& client) {
  for (auto& c : clients_) {
    if (c->peer == client.peer) {
      c->sessionId = client.sessionId;
      return *c;
    }
  }
  clients_.push_back(std::make_unique<ClientState>());
  ClientState& s = *clients_.back();
  s.peer = client.peer;
  s.sessionId = client.sessionId;
  return s;
}

// A new link numbers its large messages afresh: what belonged to the old one is forgotten.
void TransferModule::Forget(const Peer& peer) {
  std::lock_guard lock(mutex_);
  std::erase_if(clients_, [&](const std::unique_ptr<ClientState>& c) { return c->peer == peer; });
}

void TransferModule::OnClientUp(ServiceEngine&, ClientLink& client) { Forget(client.peer); }
void TransferModule::OnClientDown(ServiceEngine&, ClientLink& client) { Forget(client.peer); }

void TransferModule::Transmit(ServiceEngine& e, const ClientState& s, const std::vector<uint8_t>& bytes) {
  e.Transmit(s.peer, bytes);
}

void TransferModule::Deliver(ServiceEngine& e, std::vector<Delivery>& deliveries) {
  // Runs without mutex_, which is not recursive: a message handler that answers through Send would
  // otherwise deadlock. The client is looked up again for each message because it may have gone
  // since, in which case its message is dropped.
  for (auto& d : deliveries) {
    if (ClientLink* c = e.FindClient(d.peer)) e.DeliverAppMessage(*c, d.tag, d.message);
  }
}

// ---- sending to a client -------------------------------------------------------

bool TransferModule::Send(ServiceEngine& e, ClientLink& client, uint8_t tag, const std::vector<uint8_t>& message) {
  std::lock_guard lock(mutex_);
  ClientState& s = StateFor(client);
  if (message.empty() || message.size() > kTransferMaxMessage || s.outgoing.size() >= options_.maxInFlight) {
    ++stats_.messagesRefused;
    return false;
  }
  auto o = std::make_unique<Outgoing>();
  o->tag = tag;
  // Taken only after the refusal checks, so a refused message leaves no gap in the numbering. It
  // wraps after 255.
  o->seq = s.nextSeq++;
  o->count = transfer_wire::FragmentCount(message.size());
  o->message = message;
  o->bits.assign((o->count + 7) / 8, 0);
  o->lastSend = SteadyMs();
  Transmit(e, s, transfer_wire::Announce(s.sessionId, tag, o->seq, static_cast<uint8_t>(o->count)));
  ++stats_.announcesSent;
  ++stats_.messagesStarted;
  s.outgoing.push_back(std::move(o));
  return true;
}

bool TransferModule::SendToLatest(ServiceEngine& engine, uint8_t tag, const std::vector<uint8_t>& message) {
  // Held across the lookup and Send, so the link pointer stays usable and the lock order is kept.
  std::lock_guard engineLock(engine.Lock());
  auto latest = engine.LatestClient();
  if (!latest) return false;
  ClientLink* c = engine.FindClient(latest->peer);
  return c != nullptr && Send(engine, *c, tag, message);
}

void TransferModule::HandleBitmap(ClientState& s, const uint8_t* d, size_t length) {
  ++stats_.bitmapsReceived;
  // The count must match as well, because a sequence number comes round again after 256 messages.
  auto it = std::find_if(s.outgoing.begin(), s.outgoing.end(),
                         [&](const auto& o) { return o->seq == d[3] && o->count == d[5]; });
  if (it == s.outgoing.end()) return;
  Outgoing& o = **it;
  if (length != o.bits.size() + 6) return;
  const uint32_t received = d[4];
  // The count alone decides completion; the bits are not examined.
  if (received >= o.count) {
    ++stats_.messagesCompleted;
    s.outgoing.erase(it);
    return;
  }
  // Datagrams can arrive out of order. An equal count is accepted, since it is the normal answer
  // when a whole burst was lost, and also the first answer, with 0 received.
  if (received < o.reported) return;  // stale
  o.reported = received;
  std::memcpy(o.bits.data(), d + 6, o.bits.size());
  o.bitmapArrived = true;
  o.retries = 0;
}

void TransferModule::TickOutgoing(ServiceEngine& e, ClientState& s, uint64_t now) {
  bool pacerBusy = false;
  for (size_t k = 0; k < s.outgoing.size();) {
    Outgoing& o = *s.outgoing[k];
    // With maxRetries 32, the 33rd repeat is still sent; the next tick then finds 33 > 32 and
    // drops the message. A usable Bitmap resets the count, so only unbroken silence leads here.
    if (o.retries > options_.maxRetries) {
      ++stats_.messagesAbandoned;
      s.outgoing.erase(s.outgoing.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    // A message starts its burst only when no older one is still bursting in this pass. Until then
    // its Bitmap stays pending, which also keeps the repeat timer below from running against it.
    if (!o.bursting && o.bitmapArrived && !pacerBusy) {
      // Start a burst of the fragments the client lacks, at most as many as it lacks.
      o.burst.clear();
      const uint32_t due = o.count - o.reported;
      for (uint32_t i = 0; i < o.count && o.burst.size() < due; ++i)
        if (!Bit(o.bits, i)) o.burst.push_back(static_cast<uint8_t>(i));
      if (o.firstBurst && options_.reverseFirstBurst) std::reverse(o.burst.begin(), o.burst.end());
      o.firstBurst = false;
      o.burstNext = 0;
      o.bursting = true;
      o.bitmapArrived = false;
      // An idle pacer starts at now, but a slot still in the future is kept, so consecutive bursts
      // do not close up.
      s.nextFragmentAt = std::max(s.nextFragmentAt, now);
    }
    if (o.bursting) {
      pacerBusy = true;
      const uint64_t pace = std::max<uint32_t>(options_.paceMs, 1);
      // Limits the backlog after a late tick. With pace 1, now 100 and the next slot at 90, the
      // slot moves to 98, so fragments go out for 98, 99 and 100 and the next is due at 101. The
      // condition also ensures the subtraction cannot go below zero.
      if (s.nextFragmentAt + kCatchUpMs * pace < now) s.nextFragmentAt = now - kCatchUpMs * pace;
      while (o.burstNext < o.burst.size() && s.nextFragmentAt <= now) {
        Transmit(e, s, transfer_wire::FragmentOf(s.sessionId, o.seq, o.burst[o.burstNext++], o.message));
        ++stats_.fragmentsSent;
        s.nextFragmentAt += pace;
      }
      // The Query waits for its own slot after the last fragment, which may fall in a later tick.
      // An empty burst sends just the Query.
      if (o.burstNext == o.burst.size() && s.nextFragmentAt <= now) {
        Transmit(e, s, transfer_wire::Query(s.sessionId, o.seq, static_cast<uint8_t>(o.count)));
        ++stats_.queriesSent;
        o.bursting = false;
        o.bitmapArrived = false;  // answers to what was asked before the burst are out of date
        // Restarts the repeat timer from the Query. If its answer is lost, the Announce below is
        // repeated and draws a new Bitmap.
        o.lastSend = now;
        pacerBusy = false;
      }
    } else if (!o.bitmapArrived && now - o.lastSend > options_.resendMs) {
      ++o.retries;
      o.lastSend = now;
      Transmit(e, s, transfer_wire::Announce(s.sessionId, o.tag, o.seq, static_cast<uint8_t>(o.count)));
      ++stats_.announcesSent;
    }
    ++k;
  }
}

// ---- receiving from a client ---------------------------------------------------

void TransferModule::SendBitmap(ServiceEngine& e, ClientState& s, const Incoming& in) {
  std::vector<uint8_t> b(6 + in.bits.size());
  b[0] = kBitmap;
  b[1] = s.sessionId;
  b[2] = in.tag;
  b[3] = in.seq;
  b[4] = static_cast<uint8_t>(in.received);
  b[5] = static_cast<uint8_t>(in.count);
  if (!in.bits.empty()) std::memcpy(b.data() + 6, in.bits.data(), in.bits.size());
  Transmit(e, s, b);
  ++stats_.bitmapsSent;
}

void TransferModule::HandleAnnounce(ServiceEngine& e, ClientState& s, const uint8_t* d, uint64_t now) {
  ++stats_.announcesReceived;
  const uint8_t tag = d[2], seq = d[3], count = d[4];
  // A repeated Announce for a known record counts as a sign of life: it renews the record's
  // freshness, so it goes on holding back newer messages.
  for (auto& in : s.incoming) {
    if (in->seq == seq && in->count == count) {
      in->lastProgress = now;
      in->retries = 0;
      SendBitmap(e, s, *in);
      return;
    }
  }
  if (count == 0) return;
  if (s.newestKnown) {
    if (Older(seq, s.newestSeq)) return;
    if (seq == s.newestSeq) {
      // The sender missed the final Bitmap of a message already delivered. A full one is rebuilt
      // from the remembered values so it can finish, without receiving the message again.
      if (s.newestDelivered && count == s.newestCount) {
        Incoming full;
        full.tag = tag;
        full.seq = seq;
        full.count = count;
        full.received = count;
        full.bits.assign((count + 7u) / 8u, 0);
        for (uint32_t i = 0; i < count; ++i) Set(full.bits, i);
        SendBitmap(e, s, full);
      }
      return;
    }
  } else if (!s.incoming.empty() && Older(seq, s.incoming.back()->seq)) {
    return;
  }
  // No answer is sent when the list is full; a sender that repeats its Announce gets in once a
  // record is gone.
  if (s.incoming.size() >= options_.maxInFlight) return;
  auto in = std::make_unique<Incoming>();
  in->tag = tag;
  in->seq = seq;
  in->count = count;
  in->payload.resize(static_cast<size_t>(count) * kTransferFragmentPayload);
  in->bits.assign((count + 7u) / 8u, 0);
  in->lastProgress = now;
  s.newestKnown = true;
  s.newestDelivered = false;
  s.newestSeq = seq;
  s.newestCount = count;
  s.newestTag = tag;
  SendBitmap(e, s, *in);
  s.incoming.push_back(std::move(in));
}

void TransferModule::HandleFragment(ServiceEngine& e, ClientState& s, const uint8_t* d, size_t length, uint64_t now,
                                    std::vector<Delivery>& out) {
  ++stats_.fragmentsReceived;
  if (length < 5 || length > kFragmentDatagramMax) return;
  auto it = std::find_if(s.incoming.begin(), s.incoming.end(), [&](const auto& in) { return in->seq == d[2]; });
  if (it == s.incoming.end()) return;
  Incoming& in = **it;
  const uint32_t i = d[3];
  // Testing the bit before copying keeps a duplicate from being counted twice in received and
  // bytes.
  if (i >= in.count || Bit(in.bits, i)) return;
  const size_t n = length - 4;
  // Each fragment but the last must be exactly 8177 bytes, since its position is computed from its
  // index. The last may hold 1 to 8177.
  if (i + 1 < in.count ? n != kTransferFragmentPayload : n > kTransferFragmentPayload) return;
  std::memcpy(in.payload.data() + static_cast<size_t>(i) * kTransferFragmentPayload, d + 4, n);
  ++in.received;
  in.bytes += n;
  Set(in.bits, i);
  if (in.Complete()) {
    // Must come before Completion, which may erase this record; in is not to be used afterwards.
    SendBitmap(e, s, in);
    Completion(s, &in, now, out);
  } else {
    in.lastProgress = now;
    in.retries = 0;
  }
}

void TransferModule::HandleQuery(ServiceEngine& e, ClientState& s, const uint8_t* d, uint64_t now,
                                 std::vector<Delivery>& out) {
  ++stats_.queriesReceived;
  for (auto& in : s.incoming) {
    if (in->seq == d[2] && in->count == d[3]) {
      // Answers with the current state without renewing lastProgress. For a complete message held
      // back by an older one, the Query is also another chance to deliver it.
      SendBitmap(e, s, *in);
      if (in->Complete()) Completion(s, in.get(), now, out);
      return;
    }
  }
  // A Query carries no tag, so the full Bitmap takes the remembered one.
  if (s.newestKnown && s.newestDelivered && d[2] == s.newestSeq && d[3] == s.newestCount) {
    Incoming full;
    full.tag = s.newestTag;
    full.seq = d[2];
    full.count = d[3];
    full.received = full.count;
    full.bits.assign((full.count + 7u) / 8u, 0);
    for (uint32_t i = 0; i < full.count; ++i) Set(full.bits, i);
    SendBitmap(e, s, full);
  }
}

// Clears the way for a completed message, then delivers in arrival order. Incomplete records ahead
// of it are dropped if stalled, but one that is still fresh stops everything. If message 4
// progressed 40 ms ago when 5 completes, with freshMs 100, then 5 stays queued until 4 completes
// or is dropped.
void TransferModule::Completion(ClientState& s, const Incoming* completed, uint64_t now, std::vector<Delivery>& out) {
  for (size_t k = 0; k < s.incoming.size() && s.incoming[k].get() != completed;) {
    Incoming& p = *s.incoming[k];
    if (!p.Complete()) {
      if (now - p.lastProgress <= options_.freshMs && p.retries == 0) return;  // still arriving
      ++stats_.incomingAbandoned;
      s.incoming.erase(s.incoming.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    ++k;
  }
  // Goes on past the completed record, so newer messages that were waiting behind it leave in the
  // same call. Each delivered record is erased, which is what prevents a second delivery.
  while (!s.incoming.empty() && s.incoming.front()->Complete()) {
    Incoming& in = *s.incoming.front();
    // Remembered after the record is gone, so that later repeats of its Announce or Query can
    // still be answered.
    if (s.newestKnown && in.seq == s.newestSeq && in.count == s.newestCount) s.newestDelivered = true;
    in.payload.resize(in.bytes);
    out.push_back(Delivery{s.peer, in.tag, std::move(in.payload)});
    ++stats_.messagesReceived;
    s.incoming.erase(s.incoming.begin());
  }
}

void TransferModule::TickIncoming(ServiceEngine& e, ClientState& s, uint64_t now, std::vector<Delivery>& out) {
  // After this silence any sequence number is accepted as new again. It waits for the incoming
  // list to be empty, so the order of messages in progress is not lost.
  if (s.incoming.empty() && s.newestKnown && now - s.lastHeard > kNewestMemoryMs) s.newestKnown = false;
  for (size_t k = 0; k < s.incoming.size();) {
    Incoming& in = *s.incoming[k];
    if (!in.Complete()) {
      if (in.retries > options_.maxRetries) {
        ++stats_.incomingAbandoned;
        s.incoming.erase(s.incoming.begin() + static_cast<std::ptrdiff_t>(k));
        continue;
      }
      if (now - in.lastProgress > options_.resendMs) {
        ++in.retries;
        // Restarts the interval until the next repeat, although nothing arrived; the raised
        // retries marks the record as stalled for Completion.
        in.lastProgress = now;
        SendBitmap(e, s, in);
      }
    } else if (k == 0) {
      // Reached when the incomplete records ahead have been dropped. The front record is complete,
      // so at least one is erased and the loop moves on. A complete record further back waits for
      // its turn.
      Completion(s, &in, now, out);
      continue;  // index 0 again: the first record not delivered
    }
    ++k;
  }
}

// ---- engine hooks --------------------------------------------------------------

bool TransferModule::OnTransferDatagram(ServiceEngine& e, ClientLink& client, const uint8_t* d, size_t length) {
  // False leaves the datagram to others. One with a known type is consumed even if its length is
  // wrong and it is ignored.
  if (length < 2 || d[0] < kAnnounce || d[0] > kQuery) return false;
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    ClientState& s = StateFor(client);
    const uint64_t now = SteadyMs();
    s.lastHeard = now;
    switch (d[0]) {
      case kAnnounce:
        if (length == 5) HandleAnnounce(e, s, d, now);
        break;
      case kBitmap:
        // The shortest length that covers the fixed fields HandleBitmap reads; it checks the exact
        // length once the message is found.
        if (length >= 6) HandleBitmap(s, d, length);
        break;
      case kFragment:
        HandleFragment(e, s, d, length, now, deliveries);
        break;
      case kQuery:
        if (length == 4) HandleQuery(e, s, d, now, deliveries);
        break;
      default:
        break;
    }
  }
  Deliver(e, deliveries);
  return true;
}

void TransferModule::OnTick(ServiceEngine& e, uint64_t nowMs) {
  std::vector<Delivery> deliveries;
  {
    std::lock_guard lock(mutex_);
    for (auto& s : clients_) {
      // Like the client library, the transfers of a client whose link is down wait.
      ClientLink* c = e.FindClient(s->peer);
      // Skipping the client leaves its retries untouched while the link is down.
      if (c == nullptr || !c->up) continue;
      s->sessionId = c->sessionId;
      TickIncoming(e, *s, nowMs, deliveries);
      TickOutgoing(e, *s, nowMs);
    }
  }
  // Delivered after the loop as well as outside the lock, since a handler could lead to changes in
  // clients_ while it is being walked.
  Deliver(e, deliveries);
}

}  // namespace velkin::sim
