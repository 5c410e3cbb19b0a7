// Response slots and the reply handler.
#include "velkin/commands/channel.h"

#include <cstring>
#include <new>

#include "velkin/base/scoped_lock.h"
#include "velkin/base/wire_bytes.h"

namespace velkin {

using namespace platform;

bool ChannelCreate(RequestChannel* channel) {
  channel->requestLock = MutexCreate();
  if (channel->requestLock == nullptr) return false;
  for (ResponseSlot& slot : channel->responseSlots) {
    slot.commandLock = MutexCreate();
    slot.responseLock = MutexCreate();
    slot.responseEvent = EventCreate();
    slot.responseStorage = new (std::nothrow) uint8_t[kInitialSlotStorage];
    if (slot.commandLock == nullptr || slot.responseLock == nullptr || slot.responseEvent == nullptr ||
        slot.responseStorage == nullptr)
      return false;
    slot.responseStorageSize = kInitialSlotStorage;
    slot.responseStatus = 0;
    slot.responseLength = 0;
    slot.expectedTag = 0;
    slot.replyStored = false;
  }
  return true;
}

void ChannelRelease(RequestChannel* channel) {
  MutexDestroy(channel->requestLock);
  channel->requestLock = nullptr;
  delete[] channel->requestBuffer;
  channel->requestBuffer = nullptr;
  channel->requestCapacity = 0;
  for (ResponseSlot& slot : channel->responseSlots) {
    MutexDestroy(slot.commandLock);
    MutexDestroy(slot.responseLock);
    EventDestroy(slot.responseEvent);
    delete[] slot.responseStorage;
    slot = ResponseSlot{};
  }
}

namespace {

// Copies a reply's status and payload into its slot, under the slot lock.
// False when it is dropped: a general reply whose tag is not the awaited one
// (a late reply to an earlier request), or storage that cannot grow (the
// command then times out, as for a lost reply).
bool FillSlot(ResponseSlot& slot, int index, uint8_t tag, const uint8_t* message, int32_t payloadLength) {
  ScopedLock responseLock(slot.responseLock);
  if (index == ReplyGeneral && tag != slot.expectedTag) return false;
  if (payloadLength > slot.responseStorageSize) {
    auto* grown = new (std::nothrow) uint8_t[static_cast<size_t>(payloadLength)];
    if (grown == nullptr) return false;
    delete[] slot.responseStorage;
    slot.responseStorage = grown;
    slot.responseStorageSize = payloadLength;
  }
  slot.responseStatus = ReadI32(message + kStatusOffset);
  slot.responseLength = payloadLength;
  if (payloadLength > 0)
    std::memcpy(slot.responseStorage, message + kMessageHeaderBytes, static_cast<size_t>(payloadLength));
  slot.replyStored = true;
  return true;
}

}  // namespace

int StoreReply(RequestChannel* channel, LinkThread thread, uint8_t tag, const uint8_t* message, int32_t length) {
  if (message == nullptr || length < kMessageHeaderBytes) {
    Count(channel->counters.droppedMalformed);
    return -1;
  }
  const int32_t payloadLength = ReadI32(message + kBodyLengthOffset);
  const int index = ReplySlotOf(message[0]);
  if (payloadLength != length - kMessageHeaderBytes || index < 0) {
    Count(channel->counters.droppedMalformed);
    return -1;
  }
  if (!FillSlot(channel->responseSlots[index], index, tag, message, payloadLength)) {
    Count(channel->counters.repliesDropped);
    return -1;
  }
  channel->pendingWakes[thread] = static_cast<uint8_t>(channel->pendingWakes[thread] | (1u << index));
  return index;
}

// Signalled with no lock held. A signal that arrives after the slot was
// re-armed for a newer request wakes that command with nothing stored for it
// (replyStored is false), and it waits on (RunCommand).
void WakeStoredReplies(RequestChannel* channel, LinkThread thread) {
  const uint8_t pending = channel->pendingWakes[thread];
  if (pending == 0) return;
  channel->pendingWakes[thread] = 0;
  for (int slot = 0; slot < ReplyKindCount; ++slot)
    if ((pending & (1u << slot)) != 0) EventSignal(channel->responseSlots[slot].responseEvent);
}

}  // namespace velkin
