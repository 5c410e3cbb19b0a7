// Transfer records: buffers and teardown.
#include "velkin/transport/transfer.h"

#include <new>

#include "velkin/transport/transfer_records.h"

namespace velkin {

namespace {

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

void ForgetInboundHistory(Transfers* t) { t->newestState = NewestInbound::None; }

InboundTransfer::~InboundTransfer() {
  delete[] bitmapDatagram;
  delete[] payload;
}

OutboundTransfer::~OutboundTransfer() {
  delete[] announceDatagram;
  delete[] fragmentDatagrams;
}

void TransfersRelease(Transfers* t) {
  FreeChain(t->outboundHead);
  FreeChain(t->outboundFree);
  FreeChain(t->inboundHead);
  FreeChain(t->inboundFree);
  t->outboundHead = t->outboundTail = t->outboundFree = nullptr;
  t->inboundHead = t->inboundTail = t->inboundFree = nullptr;
  t->outboundCount = t->inboundCount = 0;
}

}  // namespace velkin
