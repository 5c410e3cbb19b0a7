// The request/response channel shared by every command: one response slot per
// reply kind, filled by the receiver and read by the command that waits on it.
#pragma once

#include <cstdint>

#include "velkin/transport/session.h"

namespace velkin {

// Request and reply messages share a 10-byte header: kind, command id (a
// request) or an unexamined byte (a reply), 32-bit status, 32-bit length of
// what follows.
constexpr int32_t kMessageHeaderBytes = 10;
// Room every slot starts with; a slot grows to the exact size of a larger
// reply and never shrinks.
constexpr int32_t kInitialSlotStorage = 8192;

// Creates the five response slots (command lock, slot lock, event and
// storage each). False when the system is out of resources; whatever was
// created is then released by ChannelRelease.
bool ChannelCreate(SdkUser* u);
// Frees them (teardown). Safe on slots that were only partly created.
void ChannelRelease(SdkUser* u);

// The slot of a reply kind byte ('7', ';', '9', ':', '<'), or -1.
int ReplySlotOf(uint8_t kind);

// Stores a reply of kind '7', ';', '9', ':' or '<' in its kind's slot and
// returns the slot, whose waiting command WakeReply must then wake; -1 when
// the reply is dropped: one shorter than its header, or whose length field
// disagrees with its length, or a general reply whose tag is not the one its
// command awaits. Called by the session's message router with the link lock
// held.
int StoreReply(SdkUser* u, uint8_t tag, const uint8_t* message, int32_t length);

// Wakes the command waiting on a slot that StoreReply filled. Needs no lock;
// the router calls it once the link lock is released, so that the woken
// command does not find it held.
void WakeReply(SdkUser* u, int slot);

}  // namespace velkin
