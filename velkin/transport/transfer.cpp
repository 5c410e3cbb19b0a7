#include "velkin/transport/transfer.h"

namespace velkin {

// TODO(transfer): multi-fragment transfers.
LargeSendResult SendLargeMessage(SdkUser* u, uint8_t, const uint8_t*, uint32_t) {
  platform::MutexUnlock(u->requestLock);
  return LargeSendResult::LinkDown;
}
void HandleAnnounce(SdkUser*, const uint8_t*, size_t, uint32_t) {}
void HandleBitmap(SdkUser*, const uint8_t*, size_t, uint32_t) {}
void HandleFragment(SdkUser*, const uint8_t*, size_t, uint32_t) {}
void HandleQuery(SdkUser*, const uint8_t*, size_t, uint32_t) {}
void InboundPass(SdkUser*, uint32_t) {}
void OutboundPass(SdkUser*, uint32_t) {}
void ReleaseTransfers(SdkUser*) {}

}  // namespace velkin
