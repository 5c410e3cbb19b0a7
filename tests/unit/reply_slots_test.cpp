// The reply handler's storage rules, driven directly: which replies are
// stored, in which slot, and how a slot's storage grows.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "velkin/commands/channel.h"

namespace velkin {
namespace {

std::vector<uint8_t> Reply(uint8_t kind, int32_t status, size_t payloadBytes, int32_t lengthDelta = 0) {
  std::vector<uint8_t> m(10 + payloadBytes);
  m[0] = kind;
  const auto s = static_cast<uint32_t>(status);
  const auto l = static_cast<uint32_t>(static_cast<int32_t>(payloadBytes) + lengthDelta);
  for (int i = 0; i < 4; ++i) {
    m[2 + i] = static_cast<uint8_t>(s >> (8 * i));
    m[6 + i] = static_cast<uint8_t>(l >> (8 * i));
  }
  for (size_t i = 0; i < payloadBytes; ++i) m[10 + i] = static_cast<uint8_t>(i + 1);
  return m;
}

struct Channel {
  Channel() { created = ChannelCreate(&channel); }
  ~Channel() { ChannelRelease(&channel); }
  void Deliver(uint8_t tag, const std::vector<uint8_t>& m) {
    StoreReply(&channel, LinkThreadReceiver, tag, m.data(), static_cast<int32_t>(m.size()));
    WakeStoredReplies(&channel, LinkThreadReceiver);
  }
  ResponseSlot& slot(ReplyKind k) { return channel.responseSlots[k]; }
  bool Signalled(ReplyKind k) { return platform::EventWait(slot(k).responseEvent, 0); }
  SessionCounters counters;
  Transfers transfers;
  Link link{counters, transfers};
  RequestChannel channel{counters, link, transfers};
  bool created = false;
};

TEST(ReplySlots, MalformedRepliesAreDropped) {
  Channel c;
  ASSERT_TRUE(c.created);
  const struct {
    const char* name;
    std::vector<uint8_t> message;
  } cases[] = {
      {"9 bytes", [] { auto m = Reply('7', 0, 0); m.pop_back(); return m; }()},
      {"length field one more", Reply('7', 0, 4, 1)},
      {"length field one less", Reply('7', 0, 4, -1)},
      {"negative length field", Reply(';', 0, 0, -1)},
      {"not a reply kind", Reply('6', 0, 4)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    c.Deliver(0, k.message);
    for (int kind = 0; kind < ReplyKindCount; ++kind) EXPECT_FALSE(c.Signalled(static_cast<ReplyKind>(kind)));
  }
  c.Deliver(0, Reply('7', 0, 4));
  EXPECT_TRUE(c.Signalled(ReplyGeneral));
  EXPECT_EQ(c.slot(ReplyGeneral).responseLength, 4);
}

TEST(ReplySlots, GeneralRepliesMustCarryTheAwaitedTagAndSpecialOnesGoToTheirOwnSlot) {
  Channel c;
  ASSERT_TRUE(c.created);
  c.slot(ReplyGeneral).expectedTag = 17;
  c.Deliver(16, Reply('7', 5, 3));
  EXPECT_FALSE(c.Signalled(ReplyGeneral));
  c.Deliver(17, Reply('7', 5, 3));
  EXPECT_TRUE(c.Signalled(ReplyGeneral));
  EXPECT_EQ(c.slot(ReplyGeneral).responseStatus, 5);

  const struct {
    uint8_t kind;
    ReplyKind slot;
  } special[] = {{';', ReplyProcess}, {'9', ReplyTouchSystem}, {':', ReplyScanPattern}, {'<', ReplySsp}};
  int32_t status = 100;
  for (const auto& s : special) {
    c.Deliver(200, Reply(s.kind, ++status, 2));  // any tag
    EXPECT_TRUE(c.Signalled(s.slot));
    EXPECT_EQ(c.slot(s.slot).responseStatus, status);
  }
  // None of them touched the general slot or another special one.
  EXPECT_EQ(c.slot(ReplyGeneral).responseStatus, 5);
  EXPECT_EQ(c.slot(ReplyProcess).responseStatus, 101);
  EXPECT_EQ(c.slot(ReplySsp).responseStatus, 104);
}

TEST(ReplySlots, StorageGrowsToTheExactSizeAndNeverShrinks) {
  Channel c;
  ASSERT_TRUE(c.created);
  for (int kind = 0; kind < ReplyKindCount; ++kind) {
    const ResponseSlot& s = c.slot(static_cast<ReplyKind>(kind));
    EXPECT_EQ(s.responseStorageSize, 8192);
  }
  const uint8_t* first = c.slot(ReplyProcess).responseStorage;
  c.Deliver(0, Reply(';', 0, 8192));
  EXPECT_EQ(c.slot(ReplyProcess).responseStorage, first) << "8192 bytes fit the first storage";

  c.Deliver(0, Reply(';', 0, 20000));
  const ResponseSlot& p = c.slot(ReplyProcess);
  EXPECT_EQ(p.responseStorageSize, 20000);
  EXPECT_EQ(p.responseLength, 20000);
  EXPECT_EQ(p.responseStorage[19999], static_cast<uint8_t>(20000));
  const uint8_t* grown = p.responseStorage;

  c.Deliver(0, Reply(';', 0, 100));
  EXPECT_EQ(p.responseStorage, grown);
  EXPECT_EQ(p.responseStorageSize, 20000);
  EXPECT_EQ(p.responseLength, 100);
  EXPECT_EQ(c.slot(ReplyGeneral).responseStorageSize, 8192) << "another kind's slot grew";
}

}  // namespace
}  // namespace velkin
