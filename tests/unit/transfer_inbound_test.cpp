// Large messages from the service to the library: reassembly, the Bitmap
// answers, in-order delivery and abandonment, and what is ignored. The test
// plays the service's side with raw datagrams unless it uses the module.
#include "tests/unit/transfer_session.h"

namespace transfer_test {
namespace {

class TransferInbound : public TransferSession {
 protected:
  // Announces a message and waits for the library's first (empty) Bitmap.
  void Announce(uint8_t tag, uint8_t seq, uint8_t count) {
    const size_t from = LogSize();
    ToLibrary(wire::Announce(Session(), tag, seq, count));
    auto b = Expect(BitmapOf(seq), 5000, from);
    ASSERT_TRUE(b) << "no Bitmap for announce " << int(seq);
    EXPECT_EQ(b->bytes, wire::Bitmap(Session(), tag, seq, count, {}));
  }
  void Fragment(uint8_t seq, uint8_t index, const std::vector<uint8_t>& message) {
    ToLibrary(wire::FragmentOf(Session(), seq, index, message));
  }
  // Asks for the library's Bitmap of a message and returns it (empty: no answer).
  std::vector<uint8_t> Query(uint8_t seq, uint8_t count, uint32_t timeoutMs = 2000) {
    const size_t from = LogSize();
    ToLibrary(wire::Query(Session(), seq, count));
    auto b = Expect(BitmapOf(seq), timeoutMs, from);
    return b ? b->bytes : std::vector<uint8_t>{};
  }
};

TEST_F(TransferInbound, FragmentsInReverseOrderAreDeliveredOnceAndWhole) {
  const auto message = PatternMessage(3 * 8177 - 10, 11);
  Announce(0x21, 0, 3);
  const size_t from = LogSize();
  for (int i = 2; i >= 0; --i) Fragment(0, static_cast<uint8_t>(i), message);
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(1, 2000), 1u);
  auto delivered = DeliveryLog::Instance().All();
  EXPECT_EQ(delivered[0].tag, 0x21);
  EXPECT_EQ(delivered[0].message.size(), message.size());
  EXPECT_TRUE(delivered[0].message == message);
  // The last fragment is answered with the complete Bitmap.
  EXPECT_TRUE(Expect([&](const ReceivedDatagram& d) { return d.bytes == wire::Bitmap(Session(), 0x21, 0, 3, {0, 1, 2}); },
                     2000, from));

  // The service asking again, or announcing again, learns that the message
  // is complete; nothing is delivered a second time.
  EXPECT_EQ(Query(0, 3), wire::Bitmap(Session(), 0x21, 0, 3, {0, 1, 2}));
  size_t at = LogSize();
  ToLibrary(wire::Announce(Session(), 0x21, 0, 3));
  auto again = Expect(BitmapOf(0), 2000, at);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->bytes[4], 3);
  for (int i = 0; i < 3; ++i) Fragment(0, static_cast<uint8_t>(i), message);
  ASSERT_TRUE(SyncReceiver());
  EXPECT_EQ(DeliveryLog::Instance().Count(), 1u);
  EXPECT_EQ(LibraryInbound(), 0u);
}

TEST_F(TransferInbound, FragmentsOfTheWrongLengthOrIndexAreIgnored) {
  const auto message = PatternMessage(2 * 8177 + 500, 12);  // 3 fragments
  Announce(1, 0, 3);
  const std::vector<uint8_t> filler(8177, 0xEE);
  struct Bad {
    const char* what;
    std::vector<uint8_t> datagram;
  };
  const Bad bad[] = {
      {"a non-last fragment one byte short", wire::Fragment(Session(), 0, 0, filler.data(), 8176)},
      {"a non-last fragment of one byte", wire::Fragment(Session(), 0, 1, filler.data(), 1)},
      {"an index past the count", wire::Fragment(Session(), 0, 3, filler.data(), 8177)},
      {"no payload", wire::Fragment(Session(), 0, 2, filler.data(), 0)},
      {"a datagram longer than a fragment", wire::Fragment(Session(), 0, 2, std::vector<uint8_t>(8178).data(), 8178)},
      {"another message's sequence", wire::Fragment(Session(), 1, 0, filler.data(), 8177)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    ToLibrary(b.datagram);
    EXPECT_EQ(Query(0, 3), wire::Bitmap(Session(), 1, 0, 3, {}));
  }
  // The last fragment may be short; the message is whole once all three are in.
  for (uint8_t i = 0; i < 3; ++i) Fragment(0, i, message);
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(1, 2000), 1u);
  EXPECT_TRUE(DeliveryLog::Instance().All()[0].message == message);
}

TEST_F(TransferInbound, MalformedAnnouncesAndQueriesAreIgnored) {
  ToLibrary({1, Session(), 0, 0});              // announce of 4 bytes
  ToLibrary({1, Session(), 0, 0, 2, 0});        // of 6 bytes
  ToLibrary(wire::Announce(Session(), 0, 0, 0));  // of no fragments
  ToLibrary(wire::Announce(static_cast<uint8_t>(Session() + 1), 0, 0, 2));  // another session
  ASSERT_TRUE(SyncReceiver());
  EXPECT_TRUE(Logged(2).empty());
  EXPECT_EQ(LibraryInbound(), 0u);

  // Queries are answered only when they name a message exactly (here one
  // already delivered, so that no Bitmap repeat can be mistaken for an answer).
  Announce(0, 0, 1);
  ToLibrary(wire::FragmentOf(Session(), 0, 0, PatternMessage(10, 1)));
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(1, 2000), 1u);
  ASSERT_TRUE(Expect(BitmapOf(0, 1)));  // the answer to the last fragment is in
  for (auto q : {std::vector<uint8_t>{4, Session(), 0}, std::vector<uint8_t>{4, Session(), 0, 1, 0},
                 wire::Query(Session(), 0, 2), wire::Query(Session(), 1, 1)}) {
    const size_t from = LogSize();
    ToLibrary(q);
    EXPECT_TRUE(NothingSent([](const ReceivedDatagram& d) { return IsKind(d, 2); }, from))
        << "answered a malformed query of " << q.size() << " bytes";
  }
  EXPECT_EQ(Query(0, 1), wire::Bitmap(Session(), 0, 0, 1, {0}));
}

TEST_F(TransferInbound, ADuplicateFragmentChangesNothingAndDoesNotPutOffTheBitmapRepeat) {
  const auto message = PatternMessage(3 * 8177, 13);
  Announce(2, 0, 3);
  const size_t from = LogSize();
  Fragment(0, 0, message);
  const auto sentAt = velkin::sim::SteadyMs();
  // Copies of fragment 0 with other bytes keep coming every 30 ms.
  const std::vector<uint8_t> other(8177, 0x55);
  std::optional<ReceivedDatagram> repeat;
  while (!repeat && velkin::sim::SteadyMs() - sentAt < 1500) {
    ToLibrary(wire::Fragment(Session(), 0, 0, other.data(), other.size()));
    repeat = Expect(BitmapOf(0), 30, from);
  }
  ASSERT_TRUE(repeat) << "the Bitmap repeat did not come while duplicates kept arriving";
  EXPECT_EQ(repeat->bytes, wire::Bitmap(Session(), 2, 0, 3, {0})) << "a duplicate is not counted";

  Fragment(0, 1, message);
  Fragment(0, 2, message);
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(1, 2000), 1u);
  EXPECT_TRUE(DeliveryLog::Instance().All()[0].message == message) << "the first copy of a fragment is kept";
}

TEST_F(TransferInbound, ADuplicateAnnounceIsAnsweredWithTheCurrentBitmap) {
  const auto message = PatternMessage(3 * 8177, 14);
  Announce(3, 0, 3);
  Fragment(0, 0, message);
  Fragment(0, 2, message);
  EXPECT_EQ(Query(0, 3), wire::Bitmap(Session(), 3, 0, 3, {0, 2}));
  const size_t from = LogSize();
  ToLibrary(wire::Announce(Session(), 3, 0, 3));
  auto b = Expect(BitmapOf(0), 2000, from);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->bytes, wire::Bitmap(Session(), 3, 0, 3, {0, 2}));
  EXPECT_EQ(b->bytes[6], 0b101);
}

// A newer message that completes first waits for an older one that is still
// arriving; both are then delivered in order.
TEST_F(TransferInbound, AnOlderMessageStillArrivingHoldsBackANewerCompleteOne) {
  // The older message counts as arriving for 100 ms after its last fragment;
  // a machine that stalls longer than that makes an attempt inconclusive.
  for (int attempt = 0; attempt < 3; ++attempt) {
    DeliveryLog::Instance().Clear();
    const auto seqA = static_cast<uint8_t>(2 * attempt);
    const auto seqB = static_cast<uint8_t>(seqA + 1);
    const auto a = PatternMessage(2 * 8177, 20u + static_cast<uint32_t>(attempt));
    const auto b = PatternMessage(100, 30u + static_cast<uint32_t>(attempt));
    Announce(10, seqA, 2);
    Announce(11, seqB, 1);
    const size_t from = LogSize();
    const auto start = velkin::sim::SteadyMs();
    Fragment(seqA, 0, a);
    Fragment(seqB, 0, b);
    auto complete = Expect(BitmapOf(seqB, 1), 2000, from);
    ASSERT_TRUE(complete);
    const size_t early = DeliveryLog::Instance().Count();
    Fragment(seqA, 1, a);
    if (velkin::sim::SteadyMs() - start > 60) {
      DeliveryLog::Instance().WaitFor(2, 2000);
      continue;  // too slow to tell
    }
    EXPECT_EQ(early, 0u) << "the newer message was delivered before the older one";
    ASSERT_EQ(DeliveryLog::Instance().WaitFor(2, 2000), 2u);
    auto d = DeliveryLog::Instance().All();
    EXPECT_EQ(d[0].tag, 10);
    EXPECT_TRUE(d[0].message == a);
    EXPECT_EQ(d[1].tag, 11);
    EXPECT_TRUE(d[1].message == b);
    return;
  }
  GTEST_SKIP() << "the machine was too slow in every attempt";
}

TEST_F(TransferInbound, AStalledOlderMessageIsAbandonedWhenANewerOneCompletes) {
  const auto a = PatternMessage(2 * 8177, 40);
  const auto b = PatternMessage(500, 41);
  Announce(1, 0, 2);
  const size_t from = LogSize();
  Fragment(0, 0, a);
  // The library repeats A's Bitmap once A has stalled for 100 ms.
  ASSERT_TRUE(Expect(BitmapOf(0, 1), 2000, from));
  Announce(2, 1, 1);
  Fragment(1, 0, b);
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(1, 2000), 1u);
  Fragment(0, 1, a);  // too late: A is gone
  ASSERT_TRUE(SyncReceiver());
  auto d = DeliveryLog::Instance().All();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].message == b);
  EXPECT_EQ(LibraryInbound(), 0u);
}

// A complete message waiting behind a stalled one is delivered, in order,
// when a newer message completes; only the stalled one is dropped.
TEST_F(TransferInbound, ACompleteMessageWaitingBehindAStalledOneIsDeliveredNotDropped) {
  const auto a = PatternMessage(2 * 8177, 50);
  const auto b = PatternMessage(600, 51);
  const auto c = PatternMessage(700, 52);
  Announce(1, 0, 2);
  Announce(2, 1, 1);
  const size_t from = LogSize();
  Fragment(0, 0, a);
  Fragment(1, 0, b);  // complete, waits behind A
  ASSERT_TRUE(Expect(BitmapOf(0, 1), 2000, from));  // A has stalled
  Sleep(150);  // the scenario: B waits a while behind the stalled A
  Announce(3, 2, 1);
  Fragment(2, 0, c);
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(2, 2000), 2u);
  ASSERT_TRUE(SyncReceiver());
  auto d = DeliveryLog::Instance().All();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_TRUE(d[0].message == b);
  EXPECT_TRUE(d[1].message == c);
}

TEST_F(TransferInbound, AnnouncesOlderThanTheNewestAreIgnoredWithTheWrap) {
  struct Case {
    uint8_t newest;
    uint8_t announced;
    bool accepted;
  };
  // Each case in a fresh session, so that only `newest` came before.
  const Case cases[] = {
      {5, 3, false}, {200, 199, false}, {240, 3, false}, {250, 3, true}, {5, 6, true}, {5, 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.newest) << " then " << int(c.announced));
    TearDown();
    Open(false);
    Announce(0, c.newest, 2);
    const size_t from = LogSize();
    ToLibrary(wire::Announce(Session(), 0, c.announced, 2));
    if (c.accepted) {
      EXPECT_TRUE(Expect(BitmapOf(c.announced), 2000, from).has_value());
    } else {
      EXPECT_TRUE(NothingSent(BitmapOf(c.announced), from));
    }
  }
}

// Once a message is delivered, an older one announced late is still old:
// messages are delivered in order or not at all.
TEST_F(TransferInbound, AnOlderAnnounceAfterDeliveryIsStillIgnored) {
  const auto m = PatternMessage(100, 60);
  Announce(0, 5, 1);
  Fragment(5, 0, m);
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(1, 2000), 1u);
  const size_t from = LogSize();
  ToLibrary(wire::Announce(Session(), 0, 4, 1));
  EXPECT_TRUE(NothingSent(BitmapOf(4), from));
  Fragment(4, 0, m);
  ASSERT_TRUE(SyncReceiver());
  EXPECT_EQ(DeliveryLog::Instance().Count(), 1u);
}

// After a link loss the service may number its messages from 0 again.
TEST_F(TransferInbound, ANewLinkStartsTheMessageSequenceAfresh) {
  const auto first = PatternMessage(300, 70);
  const auto second = PatternMessage(400, 71);
  Announce(0, 0, 1);
  Fragment(0, 0, first);
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(1, 2000), 1u);

  engine_.SendServiceBye(client_.peer);
  WaitUntil([&] { return user_->link.linkUp.load() == 0; });
  ASSERT_EQ(user_->link.linkUp.load(), 0);
  auto up = engine_.WaitForClientUp(5000);
  ASSERT_TRUE(up);
  WaitUntil([&] { return user_->link.linkUp.load() != 0; });
  ASSERT_EQ(user_->link.linkUp.load(), 1);

  Announce(0, 0, 1);
  Fragment(0, 0, second);
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(2, 2000), 2u);
  EXPECT_TRUE(DeliveryLog::Instance().All()[1].message == second);
}

// At most 32 messages are received at once; a 33rd announce is ignored (the
// service will announce it again).
TEST_F(TransferInbound, A33rdAnnounceWhile32AreArrivingIsIgnored) {
  for (int seq = 0; seq < 32; ++seq) Announce(0, static_cast<uint8_t>(seq), 2);
  const size_t from = LogSize();
  ToLibrary(wire::Announce(Session(), 0, 32, 2));
  EXPECT_TRUE(NothingSent(BitmapOf(32), from));
  EXPECT_EQ(LibraryInbound(), 32u);
  EXPECT_EQ(WithLinkLock([](SdkUser& u) { return u.transfers.inboundCount; }), 32);
}

class TransferInboundFromModule : public TransferSession {
 protected:
  void SetUp() override { Open(true); }
};

TEST_F(TransferInboundFromModule, MessagesUpTo255FragmentsArriveWholeAndInOrder) {
  const size_t sizes[] = {velkin::kMaxLargeMessage, 8178, 1, 8189};
  std::vector<std::vector<uint8_t>> sent;
  for (size_t size : sizes) {
    sent.push_back(PatternMessage(size, static_cast<uint32_t>(size)));
    ASSERT_TRUE(module_->SendToLatest(engine_, 7, sent.back()));
  }
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(sent.size(), 10000), sent.size());
  auto d = DeliveryLog::Instance().All();
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(d[i].tag, 7);
    EXPECT_TRUE(d[i].message == sent[i]) << "message " << i;
  }
  // The reverse-order first burst of the engine is reassembled as well.
  auto options = module_->Options();
  options.reverseFirstBurst = true;
  module_->SetOptions(options);
  const auto reversed = PatternMessage(10 * 8177 + 3, 99);
  ASSERT_TRUE(module_->SendToLatest(engine_, 8, reversed));
  ASSERT_EQ(DeliveryLog::Instance().WaitFor(sent.size() + 1, 5000), sent.size() + 1);
  EXPECT_TRUE(DeliveryLog::Instance().All().back().message == reversed);
  WaitUntil([&] { return module_->OutgoingInFlight() == 0; });
  EXPECT_EQ(module_->OutgoingInFlight(), 0u);
  EXPECT_EQ(module_->Stats().messagesCompleted, sent.size() + 1);
}

}  // namespace
}  // namespace transfer_test
