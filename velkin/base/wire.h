// The whole wire vocabulary of the link to the service, in one place: the
// datagram kinds and their layouts, the application message kinds, the
// request and reply header, the reply kinds, the client identity and the
// multi-fragment limits. Numbers only; what the library does with them lives
// in the parts. All multi-byte fields are little-endian (wire_bytes.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkin {

// ---- datagrams ------------------------------------------------------------------

// Byte 0 of every datagram.
enum DatagramKind : uint8_t {
  DatagramMessage = 0,
  DatagramAnnounce = 1,
  DatagramBitmap = 2,
  DatagramFragment = 3,
  DatagramQuery = 4,
  DatagramControl = 5,
  DatagramBye = 6,
};

// The largest datagram the library reads; a longer one is dropped.
constexpr int32_t kDatagramBufferSize = 8192;

// Kinds 0 to 4 (the session's datagrams) carry the session id at byte 1.
constexpr size_t kSessionIdByte = 1;

// Message datagram: kind, session, tag, sequence, then the application
// message; a request buffer keeps this room free in front of its message.
constexpr size_t kMessageTagByte = 2;
constexpr size_t kMessageSequenceByte = 3;
constexpr int32_t kLinkHeaderBytes = 4;
constexpr size_t kMinMessageDatagram = kLinkHeaderBytes + 1;  // a kind byte at least

// Byte 1 of a Control datagram.
enum ControlForm : uint8_t {
  ControlHandshake = 0,      // hello, welcome, re-hello request, hello trigger (byte 2 tells them apart)
  ControlHeartbeat = 1,      // service to library
  ControlHeartbeatEcho = 2,  // library to service
};
// Byte 2 of a three-byte or longer handshake from the service.
enum HandshakeReply : uint8_t {
  HandshakeWelcome = 0,
  HandshakeReHello = 2,
};
constexpr size_t kControlFormByte = 1;
constexpr size_t kControlDetailByte = 2;  // the handshake reply, or a heartbeat's session id
constexpr size_t kTriggerLength = 2;      // the hello and stop triggers: kind, 0
constexpr size_t kReHelloLength = 3;
constexpr size_t kHeartbeatLength = 3;    // kind, form, session id; the echo the same
// Welcome: kind, handshake, HandshakeWelcome, then four 32-bit values.
constexpr size_t kWelcomeLength = 19;
constexpr size_t kWelcomeValuesOffset = 3;
constexpr int kWelcomeValues = 4;
// Hello: kind, handshake, the two form bytes, session id, 0, the client
// identity (below).
constexpr size_t kHelloLength = 136;
constexpr uint8_t kHelloFormBytes[2] = {7, 1};
constexpr size_t kHelloFormOffset = 2;
constexpr size_t kHelloSessionByte = 4;
constexpr size_t kHelloIdentityOffset = 6;

// Byte 1 of a Bye datagram.
enum ByeForm : uint8_t {
  ByeFromLibrary = 0,  // the client bye, and the stop trigger
  ByeFromService = 1,
};
constexpr size_t kByeFormByte = 1;
constexpr size_t kServiceByeLength = 2;
constexpr size_t kClientByeLength = 3;  // kind, form, session id

// ---- multi-fragment transfers -------------------------------------------------

constexpr uint32_t kFragmentPayload = 8177;
constexpr uint32_t kFragmentHeaderBytes = 4;  // kind, session, message sequence, index
constexpr uint32_t kFragmentDatagram = kFragmentPayload + kFragmentHeaderBytes;
constexpr uint32_t kMaxFragments = 255;
constexpr uint32_t kMaxLargeMessage = kMaxFragments * kFragmentPayload;  // 2,085,135

// Announce: kind, session, tag, message sequence, fragment count.
constexpr size_t kAnnounceTagByte = 2;
constexpr size_t kAnnounceSequenceByte = 3;
constexpr size_t kAnnounceCountByte = 4;
constexpr uint32_t kAnnounceLength = 5;
// Bitmap: kind, session, tag, message sequence, fragments received, fragment
// count, then one bit per fragment (least significant bit first).
constexpr size_t kBitmapTagByte = 2;
constexpr size_t kBitmapSequenceByte = 3;
constexpr size_t kBitmapReceivedByte = 4;
constexpr size_t kBitmapCountByte = 5;
constexpr uint32_t kBitmapHeader = 6;
// Fragment: kind, session, message sequence, index, payload.
constexpr size_t kFragmentSequenceByte = 2;
constexpr size_t kFragmentIndexByte = 3;
// Query: kind, session, message sequence, fragment count.
constexpr size_t kQuerySequenceByte = 2;
constexpr size_t kQueryCountByte = 3;
constexpr uint32_t kQueryLength = 4;

// ---- application messages -----------------------------------------------------

// Byte 0 of every application message.
enum AppMessageKind : uint8_t {
  AppTouchFrame = '2',
  AppDeviceState = '3',
  AppDevicePlugin = '4',
  AppDeviceRemoval = '5',
  AppRequest = '6',
  AppGeneralReply = '7',
  AppTouchSystemReply = '9',
  AppScanPatternReply = ':',
  AppProcessReply = ';',
  AppSspReply = '<',
  AppShortcut = '?',
};

// Request and reply messages share a 10-byte header: kind, command id (a
// request) or an unexamined byte (a reply), 32-bit status, 32-bit length of
// what follows.
constexpr size_t kCommandIdByte = 1;
constexpr size_t kStatusOffset = 2;
constexpr size_t kBodyLengthOffset = 6;
constexpr int32_t kMessageHeaderBytes = 10;

// Reply kinds, in the order of their response slots.
enum ReplyKind : int {
  ReplyGeneral = 0,      // AppGeneralReply
  ReplyProcess = 1,      // AppProcessReply
  ReplyTouchSystem = 2,  // AppTouchSystemReply
  ReplyScanPattern = 3,  // AppScanPatternReply
  ReplySsp = 4,          // AppSspReply
  ReplyKindCount = 5,
};

// The reply kind of a message kind byte, or -1 for any other kind.
constexpr int ReplySlotOf(uint8_t kind) {
  switch (kind) {
    case AppGeneralReply: return ReplyGeneral;
    case AppProcessReply: return ReplyProcess;
    case AppTouchSystemReply: return ReplyTouchSystem;
    case AppScanPatternReply: return ReplyScanPattern;
    case AppSspReply: return ReplySsp;
    default: return -1;
  }
}

// Shortcut message ('?', at least 38 bytes; bytes from 38 on are ignored):
// kind, sub-kind, 32-bit broadcast value, three modifier entries, five key
// entries (signed 32-bit each).
enum ShortcutSubKind : uint8_t {
  ShortcutKeys = 1,
  ShortcutBroadcast = 2,
};
constexpr size_t kShortcutSubKindByte = 1;
constexpr size_t kShortcutBroadcastOffset = 2;
constexpr size_t kShortcutModifiersOffset = 6;
constexpr int kShortcutModifierCount = 3;
constexpr size_t kShortcutKeysOffset = 18;
constexpr int kShortcutKeyCount = 5;
constexpr int32_t kShortcutMessageBytes = 38;

// ---- the client identity --------------------------------------------------------

// The name (64 UTF-16 units, NUL-terminated within them; the units after the
// terminator are zero) and the two option bytes, as the hello and the client
// settings request carry them.
constexpr int kClientNameUnits = 64;
constexpr size_t kIdentityNameOffset = 0;
constexpr size_t kIdentityFlagsOffset = 2 * kClientNameUnits;  // flag 1, then flag 2
constexpr size_t kIdentityBytes = kIdentityFlagsOffset + 2;     // 130

// Client settings request: the header, a reserved byte, the identity.
constexpr uint32_t kClientSettingsIdentityOffset = kMessageHeaderBytes + 1;
constexpr uint32_t kClientSettingsLength = kClientSettingsIdentityOffset + kIdentityBytes;  // 141

}  // namespace velkin
