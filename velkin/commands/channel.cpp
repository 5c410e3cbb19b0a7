// Response slots and the reply handler.
#include "velkin/commands/channel.h"

#include <cstring>
#include <new>

#include "velkin/transport/wire_bytes.h"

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

int ReplySlotOf(uint8_t kind) {
  switch (kind) {
    case '7': return ReplyGeneral;
    case ';': return ReplyProcess;
    case '9': return ReplyTouchSystem;
    case ':': return ReplyScanPattern;
    case '<': return ReplySsp;
    default: return -1;
  }
}

int StoreReply(RequestChannel* channel, uint8_t tag, const uint8_t* message, int32_t length) {
  if (message == nullptr || length < kMessageHeaderBytes) {
    Count(channel->counters.droppedMalformed);
    return -1;
  }
  const int32_t payloadLength = ReadI32(message + 6);
  const int index = ReplySlotOf(message[0]);
  if (payloadLength != length - kMessageHeaderBytes || index < 0) {
    Count(channel->counters.droppedMalformed);
    return -1;
  }
  ResponseSlot& slot = channel->responseSlots[index];

  MutexLock(slot.responseLock);
  if (index == ReplyGeneral && tag != slot.expectedTag) {  // late reply to an earlier request
    MutexUnlock(slot.responseLock);
    Count(channel->counters.repliesDropped);
    return -1;
  }
  if (payloadLength > slot.responseStorageSize) {
    auto* grown = new (std::nothrow) uint8_t[static_cast<size_t>(payloadLength)];
    if (grown == nullptr) {  // the command times out, as for a lost reply
      MutexUnlock(slot.responseLock);
      Count(channel->counters.repliesDropped);
      return -1;
    }
    delete[] slot.responseStorage;
    slot.responseStorage = grown;
    slot.responseStorageSize = payloadLength;
  }
  slot.responseStatus = ReadI32(message + 2);
  slot.responseLength = payloadLength;
  if (payloadLength > 0) std::memcpy(slot.responseStorage, message + kMessageHeaderBytes, static_cast<size_t>(payloadLength));
  slot.replyStored = true;
  MutexUnlock(slot.responseLock);
  return index;
}

// Signalled with no lock held. A signal that arrives after the slot was
// re-armed for a newer request wakes that command with nothing stored for it
// (replyStored is false), and it waits on (RunCommand).
void WakeReply(RequestChannel* channel, int slot) { EventSignal(channel->responseSlots[slot].responseEvent); }

}  // namespace velkin
