// Replies as the library takes them: what each command's reader accepts and
// refuses, status pass-through, replies that are dropped, and late replies.
#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include "tests/support/command_bench.h"

namespace velkin::test {
namespace {

// Each test scripts the bench's simulated service to answer a command with a chosen payload,
// status or raw message, calls the command through the library, and checks both the result and the
// caller's records. Most tests build a table of ReaderCase rows for RunReaderCases, which finds
// the command by id in AllCommands and compares the CommandOutputs before and after the call. The
// fault has to be added before the command is called, because the service uses it when the request
// arrives. The tests about timeouts, tags and late replies drive the bench by hand, since for them
// the order and timing of messages matter.
const CommandCall& CommandById(uint8_t id) {
  for (const CommandCall& c : AllCommands())
    if (c.id == id) return c;
  throw std::runtime_error("no such command");
}

// Counts up from first and wraps at 256, so every byte depends on its position and a copy from the
// wrong offset shows. Bytes(3872) ends in 3872 mod 256 = 32.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
  return b;
}

// Every command returns a non-zero status unchanged, even one of the
// library's own codes, and leaves every record as it was.
TEST(CommandReplies, NonZeroStatusPassesThroughAndLeavesRecordsUntouched) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  // Covers a plain positive value, one of the library's own codes and a negative value, which must
  // come back with its sign.
  const int32_t statuses[] = {7, VELKIN_TIMEOUT, -3};
  for (int32_t status : statuses) {
    for (const CommandCall& c : AllCommands()) {
      SCOPED_TRACE(std::string(c.name) + " status " + std::to_string(status));
      sim::ReplyFault fault;
      fault.status = status;
      // Eight bytes is the exact length the device state readers accept, so for those commands
      // only the non-zero status keeps the record from being filled.
      fault.payload = Bytes(8);
      bench.service().AddFault(c.id, fault);
      // A new set of outputs for each call lets the comparison with a default-constructed one
      // blame exactly this command.
      CommandOutputs out;
      EXPECT_EQ(c.call(out, bench.handle()), status);
      EXPECT_TRUE(out == CommandOutputs()) << "a record was written";
    }
  }
}

// One scripted reply and what the library must make of it. The payload is what follows the reply
// header. Without a check the outputs must stay as they were, and this holds for rows that expect
// VELKIN_OK too.
struct ReaderCase {
  const char* name;
  uint8_t id;
  std::vector<uint8_t> payload;
  SdkResult expected;
  // Checks the outputs after the call; by default (no check) a refused reply
  // must leave everything untouched.
  std::function<void(const CommandOutputs& out)> check = nullptr;
  // Sets values that the command reads from the caller, such as a count or buffer size, before the
  // call is made.
  std::function<void(CommandOutputs& out)> prepare = nullptr;
};

// Runs all rows on one bench, so a refused reply must also leave the link usable for the next row.
// A failed ASSERT returns from this helper only, not from the calling test; the tests call it as
// their last step, so nothing runs on after it.
void RunReaderCases(const std::vector<ReaderCase>& cases) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    bench.service().AddFault(c.id, PayloadFault(c.payload));
    CommandOutputs out;
    if (c.prepare) c.prepare(out);
    // Taken after prepare, so that the values prepare sets are not mistaken for writes by the
    // library.
    CommandOutputs before = out;
    EXPECT_EQ(CommandById(c.id).call(out, bench.handle()), c.expected);
    if (c.check) {
      c.check(out);
    } else {
      EXPECT_TRUE(out == before) << "a refused reply changed the records";
    }
  }
}

// The first vector is taken by value, so the caller's copy keeps its contents.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A list reply is a count byte followed by records of varying length, back to back. The reader
// stores each record as it gets to it, so a bad record further on leaves the earlier ones in the
// array and their number in count, although the result is VELKIN_BAD_REPLY. Only the empty
// payload, which lacks even the count byte, leaves count alone.
TEST(CommandReplies, DeviceListReader) {
  const std::vector<uint8_t> a = DeviceRecord(0x101, u"Alpha");
  const std::vector<uint8_t> b = DeviceRecord(0x102, u"Beta");
  const std::vector<uint8_t> c = DeviceRecord(0x103, u"");
  std::vector<uint8_t> bad = DeviceRecord(0x104, std::u16string(259, u'x'), 260);  // 603 bytes, n = 260
  // With the length made to agree with n, the only ground left for refusing the record is n
  // itself, one above the 259 that DeviceInfoReader shows to be accepted.
  bad.resize(605, 0);                                                             // exactly 85 + 2 * 260
  // The count byte is independent of the records passed in, so a row can announce more than it
  // delivers: list(2, {a}) claims two records and ends after one.
  auto list = [](uint8_t n, std::vector<std::vector<uint8_t>> records) {
    std::vector<uint8_t> p{n};
    for (const auto& r : records) p.insert(p.end(), r.begin(), r.end());
    return p;
  };
  const std::vector<uint8_t> one = list(1, {a});
  // Relies on the ids 0x101, 0x102 and 0x103 being in list order. Entries from count on must be
  // byte for byte what a fresh CommandOutputs holds, which catches a reader that writes past the
  // room given or stores half a record.
  auto expectFilled = [](const CommandOutputs& o, int32_t count) {
    EXPECT_EQ(o.count, count);
    const CommandOutputs fresh;
    for (int i = 0; i < 3; ++i) {
      if (i < count) {
        EXPECT_EQ(o.list[i].deviceId, 0x101u + static_cast<uint32_t>(i)) << i;
      } else {
        EXPECT_EQ(std::memcmp(&o.list[i], &fresh.list[i], sizeof(DeviceInfo)), 0) << "entry " << i << " written";
      }
    }
  };
  // The count passed in is the room in the array, and zero or a negative value such as -4 means
  // none. On return it is the number of records stored: three records with room for one give count
  // 1 and VELKIN_OK. The lambdas capture locals by reference, which works because the rows run
  // before this call returns.
  RunReaderCases({
      {"three devices", 1, list(3, {a, b, c}), VELKIN_OK,
       [&](const CommandOutputs& o) {
         expectFilled(o, 3);
         EXPECT_EQ(o.list[0].name[0], u'A');
         EXPECT_EQ(o.list[1].name[3], u'a');
         EXPECT_EQ(o.list[1].name[4], 0);
         EXPECT_EQ(o.list[2].name[0], 0);
       }},
      {"more devices than room: the array is filled", 1, list(3, {a, b, c}), VELKIN_OK,
       [&](const CommandOutputs& o) { expectFilled(o, 1); }, [](CommandOutputs& o) { o.count = 1; }},
      {"no room at all", 1, list(3, {a, b, c}), VELKIN_OK, [&](const CommandOutputs& o) { expectFilled(o, 0); },
       [](CommandOutputs& o) { o.count = -4; }},
      {"count byte 0, whatever follows", 1, list(0, {a}), VELKIN_OK,
       [&](const CommandOutputs& o) { expectFilled(o, 0); }},
      {"bytes after the last record are not examined", 1, Concat(list(2, {a, b}), {9, 9, 9}), VELKIN_OK,
       [&](const CommandOutputs& o) { expectFilled(o, 2); }},
      {"empty payload: count untouched", 1, {}, VELKIN_BAD_REPLY},
      {"second record with n = 260", 1, list(2, {a, bad}), VELKIN_BAD_REPLY,
       [&](const CommandOutputs& o) { expectFilled(o, 1); }},
      {"list cut short", 1, list(2, {a}), VELKIN_BAD_REPLY, [&](const CommandOutputs& o) { expectFilled(o, 1); }},
      {"record one byte short", 1, std::vector<uint8_t>(one.begin(), one.end() - 1), VELKIN_BAD_REPLY, [&](const CommandOutputs& o) { expectFilled(o, 0); }},
      {"record shorter than 85 bytes", 1, list(1, {std::vector<uint8_t>(a.begin(), a.begin() + 84)}),
       VELKIN_BAD_REPLY, [&](const CommandOutputs& o) { expectFilled(o, 0); }},
  });
}

// A single record must be exactly 85 + 2 * n bytes, where n counts the name's 16-bit units with
// the terminator. For "Ab" n is 3, so 91 bytes are accepted and 90 or 92 refused. Unlike in the
// list, extra bytes at the end are an error here.
TEST(CommandReplies, DeviceInfoReader) {
  std::vector<uint8_t> longest = DeviceRecord(0x55, std::u16string(258, u'n'));  // n = 259, 603 bytes
  // The last unit of the reply is now u'z', so a 0 in name[258] can only come from the reader
  // putting the terminator there itself.
  longest[longest.size() - 2] = 'z';                                            // terminator overwritten
  std::vector<uint8_t> tooLong = DeviceRecord(0x55, std::u16string(259, u'n'), 260);
  // 605 is 85 + 2 * 260, so the length fits and the refusal must come from the limit on n.
  tooLong.resize(605, 0);
  const std::vector<uint8_t> empty = DeviceRecord(0x55, u"", 0);
  const std::vector<uint8_t> named = DeviceRecord(0x55, u"Ab");
  // Makes a record longer or shorter by delta bytes; added bytes are zero. The n inside stays the
  // same, so length and n no longer agree.
  auto cut = [](std::vector<uint8_t> r, int delta) {
    r.resize(static_cast<size_t>(static_cast<int>(r.size()) + delta), 0);
    return r;
  };
  RunReaderCases({
      {"85 bytes with n = 0: empty name, id from the reply", 2, std::vector<uint8_t>(empty.begin(), empty.begin() + 85),
       VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.info.deviceId, 0x55u);
         EXPECT_EQ(o.info.name[0], 0);
         // The serial number ends in the device id in decimal: 0x55 is 85.
         EXPECT_EQ(std::memcmp(o.info.serialNumber, "VLK000000000085", 15), 0);
       }},
      {"a 2-unit name", 2, named, VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.info.name[0], u'A');
         EXPECT_EQ(o.info.name[1], u'b');
         EXPECT_EQ(o.info.name[2], 0);
         EXPECT_EQ(o.info.runState, sim::kRunRunning);
         EXPECT_EQ(o.info.value32c, 0xC0000055u);
       }},
      {"n = 259: 258 units and a forced terminator", 2, longest, VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.info.name[257], u'n');
         EXPECT_EQ(o.info.name[258], 0);
       }},
      {"86 bytes", 2, cut(std::vector<uint8_t>(empty.begin(), empty.begin() + 85), 1), VELKIN_BAD_REPLY},
      {"one byte short", 2, cut(named, -1), VELKIN_BAD_REPLY},
      {"one byte long", 2, cut(named, 1), VELKIN_BAD_REPLY},
      {"n = 260 at 605 bytes", 2, tooLong, VELKIN_BAD_REPLY},
      {"84 bytes", 2, Bytes(84), VELKIN_BAD_REPLY},
  });
}

TEST(CommandReplies, StateAndProcessReaders) {
  // Little-endian layout: bytes 0 and 1 are stateValue 0x1234, byte 2 runState, byte 3 stateFlag,
  // and bytes 4 to 7 stateCode 0x12345678. The device id is not part of the reply.
  const std::vector<uint8_t> state{0x34, 0x12, 5, 1, 0x78, 0x56, 0x34, 0x12};
  std::vector<ReaderCase> cases;
  // Get, Start, Stop and Pause answer with the same 8-byte state block, so each id must pass the
  // same three rows.
  for (uint8_t id : std::initializer_list<uint8_t>{3, 35, 36, 37}) {
    cases.push_back({"8 bytes", id, state, VELKIN_OK, [](const CommandOutputs& o) {
                       EXPECT_EQ(o.state.deviceId, kBenchDevice);  // kept as the caller set it
                       EXPECT_EQ(o.state.stateValue, 0x1234);
                       EXPECT_EQ(o.state.runState, 5);
                       EXPECT_EQ(o.state.stateFlag, 1);
                       EXPECT_EQ(o.state.stateCode, 0x12345678u);
                     }});
    // A wrong length has no check function, so these rows also prove that no field was filled
    // before the length was tested.
    cases.push_back({"7 bytes", id, Bytes(7), VELKIN_BAD_REPLY});
    cases.push_back({"9 bytes", id, Bytes(9), VELKIN_BAD_REPLY});
  }
  cases.push_back({"1 byte", 59, {42}, VELKIN_OK, [](const CommandOutputs& o) { EXPECT_EQ(o.process, 42); }});
  cases.push_back({"no byte", 59, {}, VELKIN_BAD_REPLY});
  cases.push_back({"2 bytes", 59, {1, 2}, VELKIN_BAD_REPLY});
  RunReaderCases(cases);
}

// The reply is a 32-bit length d followed by data. The reader copies the smaller of d and the
// caller's size, needs only that many bytes after d, and then sets size to d, not to the number
// copied. With room for 16 and d = 40 it needs 4 + 16 = 20 bytes, so 20 pass and 19 are refused.
TEST(CommandReplies, StatusCodeReader) {
  // d and the number of data bytes are chosen separately, so that a reply can announce more or
  // less than it carries.
  auto payload = [](int32_t d, size_t bytes) {
    std::vector<uint8_t> p;
    sim::AppendLe32(p, static_cast<uint32_t>(d));
    const std::vector<uint8_t> b = Bytes(bytes, 0x40);
    p.insert(p.end(), b.begin(), b.end());
    return p;
  };
  // A size of zero or less copies nothing, but the four bytes of d must still be there. The 0xEE
  // values are the buffer's earlier contents and mark where copying stopped. A caller must compare
  // the returned size with its room: 40 against 16 means the data was cut.
  RunReaderCases({
      {"d 40 in a 20-byte payload: 16 copied, size 40", 56, payload(40, 16), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.size, 40);
         for (int i = 0; i < 16; ++i) EXPECT_EQ(o.statusCode[i], 0x40 + i);
       }},
      {"d 40 in a 19-byte payload", 56, payload(40, 15), VELKIN_BAD_REPLY},
      {"d 5 and 16 bytes: 5 copied", 56, payload(5, 16), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.size, 5);
         EXPECT_EQ(o.statusCode[4], 0x44);
         EXPECT_EQ(o.statusCode[5], 0xEE);
       }},
      {"size 0: a pure length query", 56, payload(1234, 0), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.size, 1234);
         EXPECT_EQ(o.statusCode[0], 0xEE);
       },
       [](CommandOutputs& o) { o.size = 0; }},
      {"size 0 and fewer than 4 bytes", 56, {1, 2, 3}, VELKIN_BAD_REPLY, nullptr, [](CommandOutputs& o) { o.size = 0; }},
      {"negative size and fewer than 4 bytes", 56, {}, VELKIN_BAD_REPLY, nullptr,
       [](CommandOutputs& o) { o.size = -8; }},
      {"negative d copies nothing", 56, payload(-1, 16), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.size, -1);
         EXPECT_EQ(o.statusCode[0], 0xEE);
       }},
  });
}

TEST(CommandReplies, NullBufferStatusCodeQueriesTheLength) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  std::vector<uint8_t> p;
  sim::AppendLe32(p, 77);
  // This fault answers one request only; the second call below gets the service's own reply.
  bench.service().AddFault(56, PayloadFault(p));
  int32_t size = 0;
  EXPECT_EQ(GetDeviceStatusCode(kBenchDevice, nullptr, &size, bench.handle()), VELKIN_OK);
  EXPECT_EQ(size, 77);
  // Against the service itself: the device's 24-byte block, cut to 10 bytes.
  uint8_t buffer[10] = {};
  // The first call left 77 in size. Without this reset the library would be told that the 10-byte
  // buffer has room for 77 bytes.
  size = 10;
  EXPECT_EQ(GetDeviceStatusCode(kBenchDevice, buffer, &size, bench.handle()), VELKIN_OK);
  EXPECT_EQ(size, 24);
  EXPECT_EQ(buffer[9], 0xA9);
}

// These blocks have a fixed length whatever their count byte says. Touch is 2 + 32 * 9 = 290 bytes
// and calibration 1 + 32 * 51 = 1633, so a count of up to 32 fits and 33 must be refused even when
// the length is right. Entries past the count are left as the caller had them, though the block
// carries bytes for them.
TEST(CommandReplies, ConfigurationBlockReaders) {
  // The filler is non-zero so that an entry copied from beyond the count would differ from the
  // fresh record.
  std::vector<uint8_t> touch(290, 0xCC);
  touch[0] = 0x21;
  touch[1] = 0;  // no entries
  std::vector<uint8_t> touch2 = touch;
  touch2[1] = 2;
  std::vector<uint8_t> touch33 = touch;
  touch33[1] = 33;
  std::vector<uint8_t> calibration = Bytes(1633, 0x10);
  calibration[0] = 3;
  std::vector<uint8_t> calibration33 = calibration;
  calibration33[0] = 33;
  const CommandOutputs fresh;

  // Bytes() counts from 1, so the touch blocks of wrong length hold the valid count 2 and the
  // calibration blocks the valid count 1. Their length alone is what gets them refused.
  RunReaderCases({
      {"setting: 13 bytes", 4, {1, 2, 3, 4, 5, 0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 0x88, 0x77}, VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.setting.deviceId, kBenchDevice);
         EXPECT_EQ(o.setting.settingBytes[4], 5);
         EXPECT_EQ(o.setting.settingValue, 0x11223344u);
         EXPECT_EQ(o.setting.settingWord1, 0x5566);
         EXPECT_EQ(o.setting.settingWord2, 0x7788);
       }},
      {"setting: 12 bytes", 4, Bytes(12), VELKIN_BAD_REPLY},
      {"setting: 14 bytes", 4, Bytes(14), VELKIN_BAD_REPLY},
      {"touch: count 0 sets the byte and the count only", 5, touch, VELKIN_OK,
       [&](const CommandOutputs& o) {
         EXPECT_EQ(o.touch.touchByte, 0x21);
         EXPECT_EQ(o.touch.entryCount, 0);
         EXPECT_EQ(std::memcmp(o.touch.entries, fresh.touch.entries, sizeof o.touch.entries), 0);
       }},
      {"touch: count 2", 5, touch2, VELKIN_OK,
       [&](const CommandOutputs& o) {
         EXPECT_EQ(o.touch.entries[1].entryByte, 0xCC);
         EXPECT_EQ(o.touch.entries[1].values[3], 0xCCCC);
         EXPECT_EQ(std::memcmp(&o.touch.entries[2], &fresh.touch.entries[2], sizeof(TouchConfigEntry)), 0);
       }},
      {"touch: 289 bytes", 5, Bytes(289), VELKIN_BAD_REPLY},
      {"touch: 291 bytes", 5, Bytes(291), VELKIN_BAD_REPLY},
      {"touch: count 33", 5, touch33, VELKIN_BAD_REPLY},
      {"calibration: count 3 fills entries 0 to 2", 6, calibration, VELKIN_OK,
       [&](const CommandOutputs& o) {
         EXPECT_EQ(o.calibration.entryCount, 3);
         const CalibrationEntry& e = o.calibration.entries[2];
         const uint8_t* w = calibration.data() + 1 + 2 * 51;  // entry 2 on the wire
         EXPECT_EQ(e.head[0], w[0]);
         // Inside the 51 bytes of an entry, head takes 0 to 2, the eight 32-bit values start at 3,
         // the four flags at 35 and the six words at 39. That puts flags[3] at 38 and words[5] at
         // 39 + 10 = 49.
         EXPECT_EQ(e.values[0], sim::ReadLe32(w + 3));
         EXPECT_EQ(e.flags[3], w[38]);
         EXPECT_EQ(e.words[5], sim::ReadLe16(w + 49));
         // Entries 3 to 31 are the 29 that lie past the count.
         EXPECT_EQ(std::memcmp(&o.calibration.entries[3], &fresh.calibration.entries[3], 29 * sizeof(CalibrationEntry)),
                   0);
       }},
      {"calibration: 1632 bytes", 6, Bytes(1632), VELKIN_BAD_REPLY},
      {"calibration: 1634 bytes", 6, Bytes(1634), VELKIN_BAD_REPLY},
      {"calibration: count 33", 6, calibration33, VELKIN_BAD_REPLY},
      {"advance: 7 bytes", 7, {1, 2, 3, 0x0B, 0x0A, 0x0D, 0x0C}, VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.advance.bytes[2], 3);
         EXPECT_EQ(o.advance.words[0], 0x0A0B);
         EXPECT_EQ(o.advance.words[1], 0x0C0D);
       }},
      {"advance: 6 bytes", 7, Bytes(6), VELKIN_BAD_REPLY},
      {"advance: 8 bytes", 7, Bytes(8), VELKIN_BAD_REPLY},
      {"function: 2 bytes", 8, {0xF0, 0x0F}, VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.function.bytes[0], 0xF0);
         EXPECT_EQ(o.function.bytes[1], 0x0F);
       }},
      {"function: 1 byte", 8, Bytes(1), VELKIN_BAD_REPLY},
      {"function: 3 bytes", 8, Bytes(3), VELKIN_BAD_REPLY},
      {"hardware: 3872 bytes", 61, Bytes(3872), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.hardware[0], 1);
         EXPECT_EQ(o.hardware[3871], static_cast<uint8_t>(3872));
       }},
      {"hardware: 3871 bytes", 61, Bytes(3871), VELKIN_BAD_REPLY},
      {"hardware: 3873 bytes", 61, Bytes(3873), VELKIN_BAD_REPLY},
  });
}

TEST(CommandReplies, EmptyAndUnexaminedPayloads) {
  std::vector<ReaderCase> cases;
  // Commands whose reply must be empty.
  for (uint8_t id : std::initializer_list<uint8_t>{20, 22, 24, 25, 26, 27, 28, 29, 30, 40, 41, 62}) {
    // The check that does nothing is there on purpose: it switches off the comparison with the
    // earlier outputs, so these rows test the result only.
    cases.push_back({"empty", id, {}, VELKIN_OK, [](const CommandOutputs&) {}});
    cases.push_back({"one byte", id, {0}, VELKIN_BAD_REPLY, [](const CommandOutputs&) {}});
  }
  // Commands whose payload is not examined.
  for (uint8_t id : std::initializer_list<uint8_t>{38, 57, 58, 60}) {
    // With no check function, these rows also require that the payload, present or not, changes
    // none of the records.
    cases.push_back({"empty", id, {}, VELKIN_OK});
    cases.push_back({"five bytes", id, Bytes(5), VELKIN_OK});
  }
  RunReaderCases(cases);
}

// The payload is a count c and then c 16-bit units, exactly 1 + 2 * c bytes, with the terminator
// counted in c. The reader copies at most c - 1 units, stops early at a NUL, and writes one
// terminator. For c = 4 and "p", NUL, "q", "r" it writes u'p' and 0, and the third unit keeps its
// old 0xEEEE.
TEST(CommandReplies, FinishRecordReader) {
  // The count is given apart from the units. Rows with a NUL inside build the string with an
  // explicit length, since a plain literal would end at that NUL.
  auto text = [](uint8_t c, std::u16string units) {
    std::vector<uint8_t> p{c};
    for (char16_t u : units) sim::AppendLe16(p, u);
    return p;
  };
  // The largest count, 255, makes a payload of 511 bytes and needs a caller's buffer of 255 units:
  // 254 characters and the terminator at index 254.
  RunReaderCases({
      {"c 3 in 7 bytes: two characters", 42, text(3, std::u16string(u"ab\0", 3)), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.text[0], u'a');
         EXPECT_EQ(o.text[1], u'b');
         EXPECT_EQ(o.text[2], 0);
         EXPECT_EQ(o.text[3], 0xEEEE);  // nothing past the terminator
       }},
      {"the last unit is the terminator whatever it holds", 42, text(3, u"xyz"), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.text[1], u'y');
         EXPECT_EQ(o.text[2], 0);
       }},
      {"a NUL inside ends the copy", 42, text(4, std::u16string(u"p\0qr", 4)), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.text[0], u'p');
         EXPECT_EQ(o.text[1], 0);
         EXPECT_EQ(o.text[2], 0xEEEE);
       }},
      {"c 1 in 3 bytes: empty text", 42, text(1, u"q"), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.text[0], 0);
         EXPECT_EQ(o.text[1], 0xEEEE);
       }},
      {"c 0 in 1 byte: empty text", 42, {0}, VELKIN_OK,
       [](const CommandOutputs& o) { EXPECT_EQ(o.text[0], 0); }},
      {"c 255: 254 characters", 42, text(255, std::u16string(255, u'k')), VELKIN_OK,
       [](const CommandOutputs& o) {
         EXPECT_EQ(o.text[253], u'k');
         EXPECT_EQ(o.text[254], 0);
       }},
      {"c 3 in 6 bytes", 42, Bytes(6, 3), VELKIN_BAD_REPLY},
      {"c 3 in 8 bytes", 42, Concat(text(3, u"abc"), {0}), VELKIN_BAD_REPLY},
      {"empty payload", 42, {}, VELKIN_BAD_REPLY},
  });
}

// A general reply one tag behind, or whose length field is off by one, is
// dropped: the command times out with its record untouched.
TEST(CommandReplies, DroppedGeneralRepliesTimeOut) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  const struct {
    const char* name;
    sim::ReplyFault fault;
  } cases[] = {
      {"tag one behind", [] { sim::ReplyFault f; f.tagOffset = -1; return f; }()},
      {"length field one more", [] { sim::ReplyFault f; f.lengthFieldDelta = 1; return f; }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bench.service().AddFault(3, c.fault);
    CommandOutputs out;
    const uint64_t start = NowMs();
    EXPECT_EQ(GetDeviceState(&out.state, bench.handle()), VELKIN_TIMEOUT);
    // The dropped reply must not end the wait early, so the call has to last about its whole
    // second; 10 ms are allowed for the clock.
    EXPECT_GE(NowMs() - start, 990u);
    EXPECT_TRUE(out == CommandOutputs());
  }
  // Replies shorter than the header, or with a length field one short, never
  // count either; the command after them matches normally.
  sim::ReplyFault shortReply;
  shortReply.rawMessage = std::vector<uint8_t>{'7', 0, 0, 0, 0};
  // This message follows the five-byte one and has a length field one too small.
  // RestartTouchDevice does not examine its payload, so if this reply were taken the call would
  // return VELKIN_OK and not time out.
  shortReply.followUps = {sim::DeviceService::ReplyMessage('7', 0, Bytes(8), -1)};
  bench.service().AddFault(38, shortReply);
  EXPECT_EQ(RestartTouchDevice(kBenchDevice, bench.handle()), VELKIN_TIMEOUT);
  DeviceState state{};
  state.deviceId = 1;
  // A loaded machine may take longer than the command's second for a round
  // trip: that one timeout is tried again (a stray reply taken instead would
  // show as another result, a stuck channel as a timeout every time).
  SdkResult r = VELKIN_TIMEOUT;
  for (int attempt = 0; attempt < 5 && r == VELKIN_TIMEOUT; ++attempt) r = GetDeviceState(&state, bench.handle());
  EXPECT_EQ(r, VELKIN_OK);
  // Shows that the state came from the service's real answer to this request and not from one of
  // the dropped messages.
  EXPECT_EQ(state.runState, sim::kRunRunning);
}

// Special replies are not matched by tag.
TEST(CommandReplies, SpecialRepliesIgnoreTheTag) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  sim::ReplyFault f = PayloadFault({9});
  // A general reply is already dropped when its tag is off by one, so an offset of 100 could not
  // pass if the tag were compared at all.
  f.tagOffset = 100;
  bench.service().AddFault(59, f);
  uint8_t process = 0;
  EXPECT_EQ(GetDeviceProcess(kBenchDevice, &process, bench.handle()), VELKIN_OK);
  EXPECT_EQ(process, 9);
}

// A special reply that comes after its command timed out completes the next
// command of its kind: the new command's reset comes before the late reply.
// The service holds the first request's reply back until the second request
// has arrived (so the reset has happened, however late the machine runs),
// then sends it, with the first request's tag; the second request itself is
// never answered.
TEST(CommandReplies, LateSpecialReplyCompletesTheNextCommandOfItsKind) {
  CommandBench bench;
  ASSERT_TRUE(bench.ready());
  sim::ReplyFault silent;
  silent.noAnswer = true;
  // Both requests stay unanswered by the service, which leaves the message sent by hand below as
  // the only reply that can complete the second call.
  silent.times = 2;
  bench.service().AddFault(59, silent);
  // Read before the first call, this number is the log index of the first request, and the one
  // after it belongs to the second.
  const size_t before = bench.service().RequestCount();
  uint8_t process = 0xEE;
  EXPECT_EQ(GetDeviceProcess(kBenchDevice, &process, bench.handle()), VELKIN_TIMEOUT);
  EXPECT_EQ(process, 0xEE);
  const auto first = bench.RequestAt(before);
  ASSERT_TRUE(first);
  // The call blocks until its reply arrives, and this thread has to send that reply, so it runs on
  // another one. If the ASSERT below fails, the future's destructor waits for the call to end
  // before process and the bench, declared earlier, are destroyed.
  auto second = std::async(std::launch::async, [&] { return GetDeviceProcess(kBenchDevice, &process, bench.handle()); });
  ASSERT_TRUE(bench.RequestAt(before + 1, 30000)) << "the second request never arrived";
  bench.engine().SendMessage(first->tag, sim::DeviceService::ReplyMessage(sim::DeviceService::ReplyKindOf(59), 0, {42}),
                             first->peer);
  // get() waits for the other thread to finish, so process may be read only after it.
  EXPECT_EQ(second.get(), VELKIN_OK);
  EXPECT_EQ(process, 42);
}

}  // namespace
}  // namespace velkin::test
