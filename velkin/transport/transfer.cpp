// Transfer records: buffers, the delivery sink and teardown.
#include "velkin/transport/transfer.h"

#include <atomic>
#include <new>

#include "velkin/transport/transfer_records.h"

namespace velkin {

namespace {

std::atomic<CompletedMessageSink> completedSink{nullptr};

template <typename T>
void FreeChain(T* r) {
  while (r != nullptr) {
    T* next = r->next;
    delete r;
    r = next;
  }
}

}  // namespace

bool EnsureCapacity(uint8_t*& buffer, uint32_t& capacity, uint32_t needed) {
  if (capacity >= needed && buffer != nullptr) return true;
  auto* fresh = new (std::nothrow) uint8_t[needed];
  if (fresh == nullptr) return false;
  delete[] buffer;
  buffer = fresh;
  capacity = needed;
  return true;
}

void SetCompletedMessageSink(CompletedMessageSink sink) { completedSink.store(sink, std::memory_order_release); }

CompletedMessageSink CurrentCompletedMessageSink() { return completedSink.load(std::memory_order_acquire); }

void ForgetInboundHistory(SdkUser* u) { u->inboundNewestState = 0; }

InboundTransfer::~InboundTransfer() {
  delete[] bitmapDatagram;
  delete[] payload;
}

OutboundTransfer::~OutboundTransfer() {
  delete[] announceDatagram;
  delete[] fragmentDatagrams;
}

void ReleaseTransfers(SdkUser* u) {
  FreeChain(u->outboundHead);
  FreeChain(u->outboundFree);
  FreeChain(u->inboundHead);
  FreeChain(u->inboundFree);
  u->outboundHead = u->outboundTail = u->outboundFree = nullptr;
  u->inboundHead = u->inboundTail = u->inboundFree = nullptr;
  u->outboundCount = u->inboundCount = 0;
}

}  // namespace velkin
