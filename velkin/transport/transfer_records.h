// Record plumbing shared by the inbound and outbound transfers: the intrusive
// doubly linked lists, the last-in-first-out free lists and the buffers that
// are only ever replaced by larger ones. Link lock held throughout.
#pragma once

#include <cstdint>

#include "velkin/transport/transfer.h"

namespace velkin {

// Bit i of a transfer bitmap (least significant bit first).
inline bool BitSet(const uint8_t* bitmap, uint32_t i) { return ((bitmap[i / 8] >> (i % 8)) & 1u) != 0; }
inline void SetBit(uint8_t* bitmap, uint32_t i) { bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | (1u << (i % 8))); }

template <typename T>
void AppendRecord(T*& head, T*& tail, T* r) {
  r->next = nullptr;
  r->prev = tail;
  if (tail != nullptr) {
    tail->next = r;
  } else {
    head = r;
  }
  tail = r;
}

template <typename T>
void UnlinkRecord(T*& head, T*& tail, T* r) {
  if (r->prev != nullptr) {
    r->prev->next = r->next;
  } else {
    head = r->next;
  }
  if (r->next != nullptr) {
    r->next->prev = r->prev;
  } else {
    tail = r->prev;
  }
  r->prev = r->next = nullptr;
}

template <typename T>
void PushFree(T*& freeList, T* r) {
  r->prev = nullptr;
  r->next = freeList;
  freeList = r;
}

template <typename T>
T* PopFree(T*& freeList) {
  T* r = freeList;
  if (r != nullptr) {
    freeList = r->next;
    r->next = nullptr;
  }
  return r;
}

// Makes buffer hold at least needed bytes: a buffer that is too small is
// replaced by one of exactly that size (contents not kept). False when the
// memory cannot be had; the old buffer then stays as it was.
bool EnsureCapacity(uint8_t*& buffer, uint32_t& capacity, uint32_t needed);

}  // namespace velkin
