// Fuzzes the receiver's datagram handling with a sequence of datagrams
// against a session whose link is up and which has one large message of its
// own in flight (so that Bitmaps and Queries from the service reach an
// outbound record). One session serves every input, reset between them (see
// ResetLinkedSession), driven without threads: every datagram goes to the
// receiver's own per-datagram handler. The fuzz build's pacing does not sleep
// (VELKIN_PACING_WITHOUT_SLEEP), so a manager cycle that sends fragments
// costs no wall time.
//
// Input: records of a 3-byte header, then the datagram:
//   byte 0  bits 0-1 where it comes from: 0 the service, 1 another address,
//                    2 the library's own send socket (its trusted triggers),
//                    3 no datagram: one cycle of the manager thread instead
//                      (at most kMaxCycles per input)
//           bit 2    leave byte 1 (kinds 0-4: the session id) and byte 2 of
//                    a 3-byte Control (the heartbeat's session) as they are;
//                    otherwise they are set to the session's id
//           bit 3    deliver the queued events after this record
//   bytes 1-2  the datagram's length, little-endian (cut to what is left)
// Each datagram lies alone in a buffer of its own size, so that a read past
// it is caught. Events still queued are delivered and checked at the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/session_for_fuzzing.h"

namespace {

constexpr uint32_t kStrangerAddress = 0x0200007Fu;  // 127.0.0.2
// The session's own large message: three fragments, sequence 0, tag 5.
constexpr uint32_t kOutboundBytes = 2 * 8177 + 100;
constexpr uint8_t kOutboundTag = 5;
constexpr int kMaxCycles = 4;

enum Source : uint8_t { FromService = 0, FromStranger = 1, FromOwnSendSocket = 2, ManagerCycleNow = 3 };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velkin;
  static SdkUser* const u = fuzz::NewLinkedSession();
  static bool fresh = true;
  if (!fresh) fuzz::ResetLinkedSession(u);
  fresh = false;
  static const std::vector<uint8_t> outbound(kOutboundBytes, '8');
  SendLargeMessage(&u->link, &u->transfers, kOutboundTag, outbound.data(), kOutboundBytes);

  size_t at = 0;
  int cycles = 0;
  bool receiving = true;
  while (receiving && at + 3 <= size) {
    const uint8_t flags = data[at];
    size_t length = static_cast<size_t>(data[at + 1]) | static_cast<size_t>(data[at + 2]) << 8;
    at += 3;
    if (length > size - at) length = size - at;
    const auto source = static_cast<Source>(flags & 3);
    if (source == ManagerCycleNow) {
      if (cycles++ < kMaxCycles) ManagerCycle(&u->link);
    } else {
      std::unique_ptr<uint8_t[]> d(new uint8_t[length == 0 ? 1 : length]);
      if (length > 0) std::memcpy(d.get(), data + at, length);
      if ((flags & 4) == 0 && length >= 2) {
        if (d[0] <= DatagramQuery) d[1] = u->link.sessionId;
        if (d[0] == DatagramControl && length == 3) d[2] = u->link.sessionId;
      }
      const uint32_t address = source == FromStranger ? kStrangerAddress : fuzz::ServiceAddress();
      const uint16_t port = source == FromOwnSendSocket ? u->link.sendPort : fuzz::ServicePort();
      receiving = HandleDatagram(&u->link, d.get(), length, address, port);
    }
    at += length;
    if ((flags & 8) != 0) fuzz::DeliverEvents(u);
  }
  fuzz::DeliverEvents(u);
  return 0;
}
