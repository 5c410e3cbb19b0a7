// Incoming multi-fragment messages: the Announce, Fragment and Query
// handlers, reassembly, in-order delivery and the manager's inbound pass.
// Everything runs with the link lock held.
#include <cstring>
#include <new>

#include "velkin/transport/clock.h"
#include "velkin/transport/transfer.h"
#include "velkin/transport/transfer_records.h"

namespace velkin {

namespace {

constexpr uint32_t kResendMs = 100;
constexpr uint32_t kFreshMs = 100;
constexpr uint32_t kMaxRetries = 32;
constexpr uint32_t kBitmapHeader = 6;

enum NewestState : uint8_t { NewestNone = 0, NewestCreated = 1, NewestDelivered = 2 };

// Bitmap: kind, session, tag, message sequence, fragments received, fragment
// count, then the bits.
constexpr uint32_t kBitmapReceivedByte = 4;

bool IsComplete(const InboundTransfer* r) { return r->received >= r->fragmentCount; }

void SendBitmap(SdkUser* u, InboundTransfer* r) {
  r->bitmapDatagram[kBitmapReceivedByte] = static_cast<uint8_t>(r->received);
  SendToService(u, u->sendSocket, r->bitmapDatagram, r->bitmapDatagramLength);
}

void Retire(SdkUser* u, InboundTransfer* r) {
  UnlinkRecord(u->inboundHead, u->inboundTail, r);
  PushFree(u->inboundFree, r);
}

void Deliver(SdkUser* u, InboundTransfer* r) {
  if (u->inboundNewestState == NewestCreated && r->seq == u->inboundNewestSeq &&
      r->fragmentCount == u->inboundNewestCount)
    u->inboundNewestState = NewestDelivered;
  const auto length = static_cast<int32_t>(r->receivedBytes);
  Count(u->counters.largeReceivedCompleted);  // before the hand-over, which may wake a command
  u->handlers.message(u->handlers.context, u->lockHolder, r->tag, r->payload, length);
  Retire(u, r);
}

InboundTransfer* FindRecord(SdkUser* u, uint8_t seq, uint32_t count) {
  for (InboundTransfer* r = u->inboundHead; r != nullptr; r = r->next)
    if (r->seq == seq && r->fragmentCount == count) return r;
  return nullptr;
}

InboundTransfer* FindFirstWithSeq(SdkUser* u, uint8_t seq) {
  for (InboundTransfer* r = u->inboundHead; r != nullptr; r = r->next)
    if (r->seq == seq) return r;
  return nullptr;
}

// Answers a repeated Announce or Query of the newest message, which was
// already delivered, with a Bitmap that reports every fragment.
void AnswerDelivered(SdkUser* u, uint8_t tag, uint8_t seq, uint8_t count) {
  uint8_t d[kBitmapHeader + (kMaxFragments + 7) / 8] = {};
  const uint32_t bitmapBytes = (count + 7u) / 8u;
  d[0] = DatagramBitmap;
  d[1] = u->sessionId;
  d[2] = tag;
  d[3] = seq;
  d[4] = count;
  d[5] = count;
  for (uint32_t i = 0; i < count; ++i) SetBit(d + kBitmapHeader, i);
  SendToService(u, u->sendSocket, d, kBitmapHeader + bitmapBytes);
}

InboundTransfer* CreateInbound(SdkUser* u, uint8_t tag, uint8_t seq, uint8_t count, uint32_t now) {
  InboundTransfer* r = PopFree(u->inboundFree);
  bool fresh = false;
  if (r == nullptr) {
    if (u->inboundCount >= kMaxTransfers) return nullptr;
    r = new (std::nothrow) InboundTransfer();
    if (r == nullptr) return nullptr;
    fresh = true;
  }
  const uint32_t bitmapBytes = (count + 7u) / 8u;
  if (!EnsureCapacity(r->bitmapDatagram, r->bitmapDatagramCapacity, kBitmapHeader + bitmapBytes) ||
      !EnsureCapacity(r->payload, r->payloadCapacity, count * kFragmentPayload)) {
    if (fresh) {
      delete r;
    } else {
      PushFree(u->inboundFree, r);
    }
    return nullptr;
  }
  r->lastProgress = now;
  r->fragmentCount = count;
  r->bitmapBytes = bitmapBytes;
  r->bitmapDatagramLength = kBitmapHeader + bitmapBytes;
  r->retries = 0;
  r->receivedBytes = 0;
  r->tag = tag;
  r->seq = seq;
  r->received = 0;
  uint8_t* d = r->bitmapDatagram;
  d[0] = DatagramBitmap;
  d[1] = u->sessionId;
  d[2] = tag;
  d[3] = seq;
  d[4] = 0;
  d[5] = count;
  r->bitmap = d + kBitmapHeader;
  std::memset(r->bitmap, 0, bitmapBytes);
  AppendRecord(u->inboundHead, u->inboundTail, r);
  if (fresh) ++u->inboundCount;

  u->inboundNewestState = NewestCreated;
  u->inboundNewestSeq = seq;
  u->inboundNewestCount = count;
  u->inboundNewestTag = tag;
  return r;
}

// In-order delivery once r has become complete (r may also be the head).
// Records ahead of r that are still arriving hold it back; stalled ones are
// abandoned. Complete records ahead of r are delivered before it, never
// dropped.
void Completion(SdkUser* u, InboundTransfer* r, uint32_t now) {
  for (InboundTransfer* p = u->inboundHead; p != nullptr && p != r;) {
    InboundTransfer* next = p->next;
    if (!IsComplete(p)) {
      if (!ElapsedMoreThan(now, p->lastProgress, kFreshMs) && p->retries == 0) return;  // still arriving
      Count(u->counters.largeReceivedAbandoned);
      Retire(u, p);  // stalled: abandoned
    }
    p = next;
  }
  while (u->inboundHead != nullptr && IsComplete(u->inboundHead)) Deliver(u, u->inboundHead);
}

}  // namespace

void HandleAnnounce(SdkUser* u, const uint8_t* d, size_t length, uint32_t now) {
  if (length != 5) {
    Count(u->counters.droppedMalformed);
    return;
  }
  NoteActivity(u, now);
  const uint8_t tag = d[2];
  const uint8_t seq = d[3];
  const uint8_t count = d[4];

  if (InboundTransfer* r = FindRecord(u, seq, count)) {  // repeated: answer with what we hold
    r->lastProgress = now;
    r->retries = 0;
    SendBitmap(u, r);
    return;
  }
  if (count == 0) {  // no message has no fragments
    Count(u->counters.droppedMalformed);
    return;
  }

  // The newest message seen since the link came up or, after a link loss,
  // the newest record still in the list.
  if (u->inboundNewestState != NewestNone) {
    const uint8_t newest = u->inboundNewestSeq;
    if (SequenceOlder(seq, newest)) return;
    if (seq == newest) {  // the newest message again, no longer (or differently) held
      if (u->inboundNewestState == NewestDelivered && count == u->inboundNewestCount)
        AnswerDelivered(u, tag, seq, count);
      return;
    }
  } else if (u->inboundTail != nullptr && SequenceOlder(seq, u->inboundTail->seq)) {
    return;
  }

  if (InboundTransfer* r = CreateInbound(u, tag, seq, count, now)) {
    SendBitmap(u, r);
  } else {
    Count(u->counters.inboundRecordsExhausted);
  }
}

void HandleFragment(SdkUser* u, const uint8_t* d, size_t length, uint32_t now) {
  if (length < 5 || length > kFragmentDatagram) {
    Count(u->counters.droppedMalformed);
    return;
  }
  NoteActivity(u, now);
  InboundTransfer* r = FindFirstWithSeq(u, d[2]);
  if (r == nullptr) return;
  const uint32_t i = d[3];
  if (i >= r->fragmentCount || BitSet(r->bitmap, i)) return;  // out of range, or a duplicate
  // Every fragment but the last carries exactly a full payload, the last at
  // most that much; anything else would leave a hole in the message.
  const auto n = static_cast<uint32_t>(length - 4);
  if (i + 1 < r->fragmentCount ? n != kFragmentPayload : n > kFragmentPayload) {
    Count(u->counters.droppedMalformed);
    return;
  }

  std::memcpy(r->payload + static_cast<size_t>(i) * kFragmentPayload, d + 4, n);
  ++r->received;
  r->receivedBytes += n;
  SetBit(r->bitmap, i);
  if (IsComplete(r)) {
    SendBitmap(u, r);
    Completion(u, r, now);
  } else {
    r->lastProgress = now;
    r->retries = 0;
  }
}

void HandleQuery(SdkUser* u, const uint8_t* d, size_t length, uint32_t now) {
  if (length != 4) {
    Count(u->counters.droppedMalformed);
    return;
  }
  NoteActivity(u, now);
  const uint8_t seq = d[2];
  const uint8_t count = d[3];
  InboundTransfer* r = FindRecord(u, seq, count);
  if (r == nullptr) {
    if (u->inboundNewestState == NewestDelivered && seq == u->inboundNewestSeq && count == u->inboundNewestCount)
      AnswerDelivered(u, u->inboundNewestTag, seq, count);
    return;
  }
  SendBitmap(u, r);  // a query is not progress
  if (IsComplete(r)) Completion(u, r, now);
}

void InboundPass(SdkUser* u, uint32_t now) {
  for (InboundTransfer* r = u->inboundHead; r != nullptr;) {
    InboundTransfer* next = r->next;
    if (!IsComplete(r)) {
      if (r->retries > kMaxRetries) {
        Count(u->counters.largeReceivedAbandoned);
        Retire(u, r);
      } else if (ElapsedMoreThan(now, r->lastProgress, kResendMs)) {
        ++r->retries;
        r->lastProgress = now;
        Count(u->counters.bitmapsRetransmitted);
        SendBitmap(u, r);
      }
    } else if (r == u->inboundHead) {
      Completion(u, r, now);
      next = u->inboundHead;  // delivery went as far as the first incomplete record
    }
    r = next;
  }
}

}  // namespace velkin
