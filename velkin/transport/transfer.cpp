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
