// Writes the fuzzers' seed corpus: valid messages of every kind, made with the
// stand-in service's builders, plus inputs that once were or could be
// findings. Usage: fuzz_seeds <corpus directory>  (writes <dir>/<target>/<name>)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "simulator/engine/message_builders.h"
#include "simulator/engine/transfer_module.h"

namespace {

using namespace velkin::sim;
namespace fs = std::filesystem;

// Set once in main from the command line before the first Write, which builds its paths on it.
fs::path gRoot;

// Stores one seed as <root>/<target>/<name>, creating the directories on the way. A second run
// replaces seeds of the same name but leaves other files in place, so a renamed seed's old file
// stays in the corpus.
void Write(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path dir = gRoot / target;
  fs::create_directories(dir);
  // Binary mode keeps bytes such as 0x0A from being translated on Windows, and truncation keeps
  // the tail of a longer earlier seed from surviving.
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Drops the leading kind byte, because the touch frame fuzzer starts at the body. The message must
// not be empty: begin() + 1 would then lie past the end.
std::vector<uint8_t> Body(const std::vector<uint8_t>& message) { return {message.begin() + 1, message.end()}; }

// Matches how fuzz_dispatch splits its input: data[0] is the tag and the rest goes to the router.
std::vector<uint8_t> Tagged(uint8_t tag, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> t{tag};
  t.insert(t.end(), message.begin(), message.end());
  return t;
}

// Lays out a 10-byte header before the payload: kind, a zero byte, the status and the payload
// length, both little-endian. Reply('7', 21, {}) gives 37 00 15 00 00 00 00 00 00 00.
std::vector<uint8_t> Reply(uint8_t kind, int32_t status, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> m{kind, 0};
  AppendLe32(m, static_cast<uint32_t>(status));
  AppendLe32(m, static_cast<uint32_t>(payload.size()));
  m.insert(m.end(), payload.begin(), payload.end());
  return m;
}

// ---- receiver sequences (fuzz_receiver.cpp): records of flags, length, datagram ----

constexpr uint8_t kFromService = 0;
// The four source values share bits 0-1, so a record takes just one of them; kRawSession and
// kDeliver are bits of their own and can be OR-ed in. All of them must agree with the flag byte
// that fuzz_receiver decodes.
constexpr uint8_t kFromStranger = 1;
constexpr uint8_t kFromOwnSendSocket = 2;
constexpr uint8_t kManagerCycle = 3;
constexpr uint8_t kRawSession = 4;
constexpr uint8_t kDeliver = 8;
constexpr uint8_t kSession = 0;  // replaced by the session's id unless kRawSession

// Collects records by chaining. Add returns the same object, so `.bytes` at the end of a chain
// refers into the temporary, which lives until the enclosing Write call has finished.
struct Sequence {
  std::vector<uint8_t> bytes;
  Sequence& Add(uint8_t flags, const std::vector<uint8_t>& datagram) {
    bytes.push_back(flags);
    // Low byte first: a datagram of 300 bytes (0x012C) is written as 2C 01. The field holds 16
    // bits, so a datagram must stay below 65,536 bytes or the reader would cut it wrongly.
    bytes.push_back(static_cast<uint8_t>(datagram.size()));
    bytes.push_back(static_cast<uint8_t>(datagram.size() >> 8));
    bytes.insert(bytes.end(), datagram.begin(), datagram.end());
    return *this;
  }
  // The length is zero because fuzz_receiver skips the stated length even for a cycle; the next
  // record then follows directly after the three header bytes.
  Sequence& Cycle() { return Add(kManagerCycle, {}); }
};

// The four-byte header is kind 0, session, tag and sequence number. Kind 0 is among those whose
// byte 1 fuzz_receiver fills in with the live session id.
std::vector<uint8_t> MessageDatagram(uint8_t tag, uint8_t seq, const std::vector<uint8_t>& message) {
  std::vector<uint8_t> d{0, kSession, tag, seq};
  d.insert(d.end(), message.begin(), message.end());
  return d;
}

// This is 19 bytes long, so fuzz_receiver, which patches byte 2 of 3-byte Controls only, leaves
// its third byte at 0.
std::vector<uint8_t> Welcome() {
  std::vector<uint8_t> d{5, 0, 0};
  for (uint32_t v : {1u, 2u, 3u, 4u}) AppendLe32(d, v);
  return d;
}

// The payload for a reply reader (fuzz_replies.cpp): reader, capacity, payload.
std::vector<uint8_t> ReaderInput(uint8_t reader, uint8_t capacity, const std::vector<uint8_t>& payload) {
  // The reader number is the position in fuzz_replies' Reader enum, so reordering that enum
  // silently redirects these seeds. Capacity matters to readers 0 (device list) and 3 (status
  // code) only; the others get 0.
  std::vector<uint8_t> in{reader, capacity};
  in.insert(in.end(), payload.begin(), payload.end());
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus directory>\n");
    return 2;
  }
  gRoot = argv[1];

  // ---- touch frames (bodies) ----
  std::vector<std::pair<std::string, WireTouchFrame>> frames;
  frames.push_back({"empty", WireTouchFrame{}});
  frames.push_back({"two_touches", SampleTouchFrame(7, 2, 3)});
  frames.push_back({"many_touches", SampleTouchFrame(7, 40, 1)});
  {
    WireTouchFrame f = SampleTouchFrame(7, 3, 2);
    f.lists[1].touchId = 1;  // two lists for touch 1, none for touch 2
    frames.push_back({"chained_lists", f});
  }
  {
    WireTouchFrame f = SampleTouchFrame(7, 2, 2);
    f.lists[0].touchId = 99;  // names no touch
    f.lists[1].points.clear();
    frames.push_back({"unmatched_and_empty_lists", f});
  }
  {
    WireTouchFrame f = SampleTouchFrame(7, 2, 1);
    f.touches[1].touchId = f.touches[0].touchId;  // two records with one id
    frames.push_back({"duplicate_ids", f});
  }
  // The decoder under test takes bodies, so the kind byte is removed here for all the named
  // frames.
  for (const auto& [name, f] : frames) Write("touch_frame", name, Body(BuildTouchFrameMessage(f)));
  {
    // 12n overflows 32 bits: computed carelessly the list seems 13 bytes long.
    WireTouchFrame f = SampleTouchFrame(7, 1, 0);
    // 12 * 0x15555556 is 0x100000008, which leaves 8 when cut to 32 bits.
    f.lists[0].declaredCount = 0x15555556;
    auto body = Body(BuildTouchFrameMessage(f));
    // Adds the eight bytes that the wrapped product asks for, so that a length check done in 32
    // bits would pass while the count still claims 357,913,942 points.
    body.resize(body.size() + 8);
    Write("touch_frame", "regression_point_count_overflow", body);
  }

  // ---- device records ----
  {
    auto d = SampleDeviceInfo(1, u"");
    d.terminate = false;
    Write("device_record", "no_name", BuildDeviceRecord(d));
  }
  Write("device_record", "named", BuildDeviceRecord(SampleDeviceInfo(2)));
  Write("device_record", "longest_name", BuildDeviceRecord(SampleDeviceInfo(3, std::u16string(258, u'n'))));
  {
    auto d = SampleDeviceInfo(4, u"Unterminated");
    // fuzz_device_record aborts when an accepted record's last name unit is not zero, so the
    // decoder has to refuse this record or terminate the name itself.
    d.terminate = false;
    Write("device_record", "unterminated_name", BuildDeviceRecord(d));
  }

  // ---- whole messages for the dispatcher (tag byte first) ----
  Write("dispatch", "touch_frame", Tagged(0, BuildTouchFrameMessage(SampleTouchFrame(7, 2, 3))));
  Write("dispatch", "device_state", Tagged(0, BuildDeviceStateMessage({1, 2, 3, 4, 5})));
  Write("dispatch", "device_plugin", Tagged(0, BuildDevicePluginMessage(SampleDeviceInfo(1), true)));
  Write("dispatch", "device_removal", Tagged(0, BuildDevicePluginMessage(SampleDeviceInfo(1), false)));
  Write("dispatch", "shortcut_keys",
        Tagged(0, BuildShortcutKeysMessage({KeyEntry(0x11, 0x1D), 0, 0}, {KeyEntry(0x43, 0x2E), 0, 0, 0, 0})));
  Write("dispatch", "shortcut_broadcast", Tagged(0, BuildShortcutBroadcastMessage(0x1234)));
  Write("dispatch", "general_reply", Tagged(1, Reply('7', 0, BuildDeviceRecord(SampleDeviceInfo(1)))));
  // A non-zero status with no payload, the counterpart of the successful reply above.
  Write("dispatch", "general_reply_status", Tagged(1, Reply('7', 21, {})));
  Write("dispatch", "process_reply", Tagged(0, Reply(';', 0, {42})));
  Write("dispatch", "touch_system_reply", Tagged(0, Reply('9', 0, {})));
  Write("dispatch", "scan_pattern_reply", Tagged(0, Reply(':', 0, {})));
  Write("dispatch", "ssp_reply", Tagged(0, Reply('<', 0, {})));

  // ---- datagram sequences for the receiver (its own large message: tag 5, sequence 0, 3 fragments) ----
  namespace tw = transfer_wire;
  const auto frame = BuildTouchFrameMessage(SampleTouchFrame(7, 2, 3));
  // The second record carries kDeliver, so the queue is drained in mid-sequence; what the third
  // record queues waits until the session ends.
  Write("receiver", "messages_in_order",
        Sequence()
            .Add(kFromService, MessageDatagram(0, 1, frame))
            .Add(kFromService | kDeliver, MessageDatagram(0, 2, BuildDeviceStateMessage({1, 2, 3, 4, 5})))
            .Add(kFromService, MessageDatagram(0, 3, BuildDevicePluginMessage(SampleDeviceInfo(1), true)))
            .bytes);
  // The message stays the same so that only the sequence number varies. That number is one byte:
  // from 250 to 3 is 9 steps forward modulo 256.
  Write("receiver", "sequence_filter",
        Sequence()
            .Add(kFromService, MessageDatagram(0, 20, frame))
            .Add(kFromService, MessageDatagram(0, 12, frame))  // older: dropped
            .Add(kFromService, MessageDatagram(0, 20, frame))  // a repeat of the last: taken
            .Add(kFromService, MessageDatagram(0, 250, frame))
            .Add(kFromService, MessageDatagram(0, 3, frame))  // wrapped
            .bytes);
  Write("receiver", "replies_and_shortcut",
        Sequence()
            .Add(kFromService, MessageDatagram(1, 1, Reply('7', 0, BuildDeviceRecord(SampleDeviceInfo(1)))))
            .Add(kFromService, MessageDatagram(0, 2, Reply(';', 0, {42})))
            .Add(kFromService, MessageDatagram(0, 3, BuildShortcutBroadcastMessage(0x1234)))
            .bytes);
  // The stranger's heartbeat still gets the right session id and the service's port, which leaves
  // the address as the one thing wrong with it.
  Write("receiver", "heartbeats",
        Sequence()
            .Add(kFromService, {5, 1, kSession})
            .Add(kFromService | kRawSession, {5, 1, 77})  // another session's
            .Add(kFromStranger, {5, 1, kSession})
            .bytes);
  // Each record has a different defect: the address, the session id, a header without its sequence
  // byte, and a first byte of 9.
  Write("receiver", "wrong_source_and_session",
        Sequence()
            .Add(kFromStranger, MessageDatagram(0, 1, frame))
            .Add(kFromService | kRawSession, {0, 77, 0, 1, '2'})
            .Add(kFromService, {0, kSession, 0})
            .Add(kFromService, {9, 9})
            .bytes);
  {
    std::vector<uint8_t> message(300, 'x');
    message[0] = '8';
    // The transfer announced with three fragments never receives one, so the manager cycle runs
    // while an inbound message is incomplete.
    Write("receiver", "inbound_large_message",
          Sequence()
              .Add(kFromService, tw::Announce(kSession, 9, 0, 1))
              .Add(kFromService, tw::FragmentOf(kSession, 0, 0, message))
              .Add(kFromService, tw::Query(kSession, 0, 1))
              .Add(kFromService, tw::Announce(kSession, 9, 0, 1))  // again, after delivery
              .Add(kFromService, tw::Announce(kSession, 9, 1, 3))  // one that stays incomplete
              .Cycle()
              .bytes);
    std::vector<uint8_t> reply = Reply('9', 0, {});
    Write("receiver", "inbound_large_reply",
          Sequence()
              .Add(kFromService, tw::Announce(kSession, 4, 0, 1))
              .Add(kFromService, tw::FragmentOf(kSession, 0, 0, reply))
              .bytes);
  }
  // Tag 5, sequence 0 and three fragments must match the message fuzz_receiver sends first: 2 *
  // 8177 + 100 bytes make two full fragments and one of 100. With other values these bitmaps would
  // no longer refer to it.
  Write("receiver", "outbound_bitmaps",
        Sequence()
            .Add(kFromService, tw::Bitmap(kSession, 5, 0, 3, {0}))
            .Cycle()  // sends the two missing fragments, then the query
            .Add(kFromService, tw::Bitmap(kSession, 5, 0, 3, {0, 2}))
            .Add(kFromService, tw::Bitmap(kSession, 5, 0, 3, {0}, 1))  // stale
            .Add(kFromService, tw::Bitmap(kSession, 5, 0, 3, {0, 1, 2}))
            .Add(kFromService, tw::Query(kSession, 0, 3))
            .bytes);
  // The order walks the link down and up again. The re-hello request needs kRawSession because it
  // is a 3-byte Control, whose last byte would otherwise be overwritten with the session id.
  Write("receiver", "link_down_and_up",
        Sequence()
            .Add(kFromService, {6, 1})  // bye from the service
            .Cycle()                    // the hello trigger
            .Add(kFromOwnSendSocket, {5, 0})
            .Add(kFromService | kRawSession, {5, 0, 2})  // re-hello request
            .Add(kFromService, Welcome())
            .Add(kFromService | kDeliver, MessageDatagram(0, 0, frame))
            .bytes);
  // If HandleDatagram returns false for the trigger, fuzz_receiver's loop ends and the heartbeat
  // behind it is not handled.
  Write("receiver", "stop_trigger", Sequence().Add(kFromOwnSendSocket, {6, 0}).Add(kFromService, {5, 1, 0}).bytes);

  // ---- reply payloads for the readers (reader, capacity, payload) ----
  {
    // A count byte, then the records end to end with nothing between them.
    std::vector<uint8_t> list{2};
    for (uint32_t id : {1u, 2u}) {
      const auto record = BuildDeviceRecord(SampleDeviceInfo(id));
      list.insert(list.end(), record.begin(), record.end());
    }
    Write("replies", "device_list", ReaderInput(0, 4, list));
    // Two records for room of one: fuzz_replies gives the reader an array of exactly one entry and
    // aborts if the count returned exceeds it.
    Write("replies", "device_list_short_capacity", ReaderInput(0, 1, list));
  }
  Write("replies", "device_info", ReaderInput(1, 0, BuildDeviceRecord(SampleDeviceInfo(3))));
  Write("replies", "device_state", ReaderInput(2, 0, {1, 0, 2, 3, 4, 0, 0, 0}));
  {
    std::vector<uint8_t> status;
    AppendLe32(status, 6);
    for (uint8_t b = 1; b <= 6; ++b) status.push_back(b);
    Write("replies", "status_code", ReaderInput(3, 6, status));
    // Six status bytes meet a three-byte buffer, so copying by the stated length would run past
    // its end.
    Write("replies", "status_code_longer_than_room", ReaderInput(3, 3, status));
  }
  Write("replies", "process", ReaderInput(4, 0, {42}));
  {
    // The count is in 16-bit units and includes the terminator: three letters and a zero make 4,
    // and the payload is 1 + 4 * 2 = 9 bytes.
    std::vector<uint8_t> text{4};
    for (char16_t c : std::u16string(u"ok!")) AppendLe16(text, static_cast<uint16_t>(c));
    AppendLe16(text, 0);
    Write("replies", "finish_text", ReaderInput(5, 0, text));
  }
  Write("replies", "setting_block", ReaderInput(6, 0, std::vector<uint8_t>(13, 1)));
  {
    std::vector<uint8_t> touch(290, 0);
    // 32 is also the highest entryCount that fuzz_replies lets an accepted block report.
    touch[1] = 32;
    Write("replies", "touch_block", ReaderInput(7, 0, touch));
    std::vector<uint8_t> calibration(1633, 0);
    calibration[0] = 2;
    Write("replies", "calibration_block", ReaderInput(8, 0, calibration));
  }
  Write("replies", "advance_block", ReaderInput(9, 0, std::vector<uint8_t>(7, 1)));
  Write("replies", "function_block", ReaderInput(10, 0, {1, 2}));
  // 3872 bytes is exactly the size of the buffer fuzz_replies hands to this reader.
  Write("replies", "hardware_block", ReaderInput(11, 0, std::vector<uint8_t>(3872, 7)));
  return 0;
}
