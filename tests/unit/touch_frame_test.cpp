// The touch frame decoder on its own: length checks and the frame it builds.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "simulator/engine/message_builders.h"
#include "velkin/events/touch_frame.h"

namespace {

using namespace velkin;
using sim::WirePointList;
using sim::WireTouchFrame;
using sim::WireTouchPoint;
using sim::WireTouchRecord;

// Turns a WireTouchFrame description into message bytes, drops the leading byte and hands the rest
// to the decoder in its two steps. MeasureTouchFrame checks the lengths and fills a
// TouchFrameLayout; only after it succeeds may BuildTouchFrame write the frame, its records and
// its linked points into one buffer of payloadBytes. Malformed bodies stop at the first step. For
// accepted ones, Built keeps buffer, layout and frame together so that the tests can check every
// pointer they follow against the buffer's bounds.
std::vector<uint8_t> Body(const WireTouchFrame& f) {
  auto m = sim::BuildTouchFrameMessage(f);
  return {m.begin() + 1, m.end()};
}

// Runs the measuring step alone; nothing is built, so the layout is thrown away.
bool Accepted(const std::vector<uint8_t>& body) {
  TouchFrameLayout layout;
  return MeasureTouchFrame(body.data(), static_cast<int32_t>(body.size()), &layout);
}

// A frame built into an exactly sized, separately allocated buffer (so that
// the address sanitizer sees any write past it), with its point lists walked.
struct Built {
  // Elements of max_align_t give the buffer an alignment that suits the frame, record and point
  // structs placed in it.
  std::vector<std::max_align_t> storage;
  TouchFrameLayout layout;
  // Points into storage, so it is valid only while storage is neither resized nor destroyed.
  TouchPointFrame* frame = nullptr;

  const std::byte* begin() const { return reinterpret_cast<const std::byte*>(storage.data()); }
  // Uses payloadBytes and not the size of storage, which is rounded up to whole elements; a
  // pointer into that rounding counts as outside.
  const std::byte* end() const { return begin() + layout.payloadBytes; }
  template <typename T>
  bool Inside(const T* p) const {
    // The whole object has to fit, not just its first byte, and its address must suit its type.
    auto* b = reinterpret_cast<const std::byte*>(p);
    return b >= begin() && b + sizeof(T) <= end() && reinterpret_cast<uintptr_t>(p) % alignof(T) == 0;
  }
  // The points of record i, walking exactly pointCount steps; fails the test
  // when the list is shorter or longer than pointCount or leaves the buffer.
  std::vector<TouchPoint> Points(int i) const {
    const TouchRecord& r = frame->touches[i];
    std::vector<TouchPoint> out;
    const TouchPoint* p = r.firstPoint;
    for (int32_t k = 0; k < r.pointCount; ++k) {
      // Checked before each dereference, so a broken chain is reported as a test failure instead
      // of crashing the test program.
      if (p == nullptr || !Inside(p)) {
        ADD_FAILURE() << "record " << i << ": list ends early or leaves the buffer at point " << k;
        return out;
      }
      out.push_back(*p);
      p = p->next;
    }
    // After pointCount steps the last next pointer must be null; otherwise the chain runs on into
    // another record's points.
    EXPECT_EQ(p, nullptr) << "record " << i << ": list longer than pointCount";
    if (r.pointCount == 0) {
      EXPECT_EQ(r.firstPoint, nullptr);
    }
    return out;
  }
};

// Measures, allocates and builds in the required order, and returns null when the body is refused.
// The checks inside are EXPECT because the fatal ASSERT forms only work in functions returning
// void.
std::unique_ptr<Built> Build(const std::vector<uint8_t>& body) {
  auto b = std::make_unique<Built>();
  if (!MeasureTouchFrame(body.data(), static_cast<int32_t>(body.size()), &b->layout)) return nullptr;
  // Rounds up to whole elements: with 16-byte elements, 40 payload bytes give (40 + 15) / 16 = 3
  // elements, or 48 bytes.
  b->storage.resize((static_cast<size_t>(b->layout.payloadBytes) + sizeof(std::max_align_t) - 1) /
                    sizeof(std::max_align_t));
  b->frame = BuildTouchFrame(body.data(), b->layout, b->storage.data());
  EXPECT_EQ(static_cast<void*>(b->frame), static_cast<void*>(b->storage.data()));
  // With no touches, touchCount - 1 would point before the array. Checking the first and last
  // record is enough, since the records are contiguous.
  if (b->frame->touchCount > 0) {
    EXPECT_TRUE(b->Inside(b->frame->touches));
    EXPECT_TRUE(b->Inside(b->frame->touches + (b->frame->touchCount - 1)));
  }
  return b;
}

WireTouchRecord Touch(uint8_t id) {
  WireTouchRecord t;
  t.touchId = id;
  return t;
}

// Builds a list whose count matches its points; tests that need a false count set declaredCount
// afterwards.
WirePointList List(uint8_t id, std::vector<std::pair<int32_t, int32_t>> xy) {
  WirePointList l;
  l.touchId = id;
  for (auto [x, y] : xy) {
    WireTouchPoint p;
    p.x = x;
    p.y = y;
    l.points.push_back(p);
  }
  return l;
}

// ---- malformed bodies --------------------------------------------------------

struct MalformedCase {
  const char* name;
  std::vector<uint8_t> body;
};

std::vector<MalformedCase> MalformedCases() {
  std::vector<MalformedCase> cases;
  // SampleFramesAreAccepted shows that this frame is valid as it stands, so the one byte added or
  // removed below is the only reason for refusal.
  const auto twoTouches = Body(sim::SampleTouchFrame(9, 2, 3));

  for (size_t n = 0; n < 6; ++n) cases.push_back({"shorter than the header", std::vector<uint8_t>(n, 0)});
  {
    WireTouchFrame f = sim::SampleTouchFrame(1, 1, 1);
    f.declaredListCount = 2;  // L > T
    cases.push_back({"more lists than touches", Body(f)});
  }
  {
    WireTouchFrame f;
    f.lists = {List(1, {{1, 2}})};
    cases.push_back({"list but no touch", Body(f)});
  }
  {
    auto b = twoTouches;
    b.push_back(0);
    cases.push_back({"one byte too long", b});
  }
  {
    auto b = twoTouches;
    b.pop_back();
    cases.push_back({"one byte too short", b});
  }
  {
    WireTouchFrame f;
    f.touches = {Touch(1), Touch(2)};
    f.declaredTouchCount = 3;  // the records run past the end
    cases.push_back({"touch records past the end", Body(f)});
  }
  // Cuts of 1 to 4 bytes leave 4 to 1 bytes of the announced list's header, so each partial header
  // length is tried.
  for (size_t cut = 1; cut < 5; ++cut) {
    WireTouchFrame f;
    f.touches = {Touch(1)};
    f.lists = {List(1, {})};
    auto b = Body(f);
    b.resize(b.size() - cut);  // the 5-byte list header does not fit
    cases.push_back({"list header cut short", b});
  }
  {
    WireTouchFrame f;
    f.touches = {Touch(1)};
    f.lists = {List(1, {{1, 1}})};
    f.lists[0].declaredCount = -1;
    cases.push_back({"negative point count", Body(f)});
  }
  {
    // 12 * 0x15555556 is 0x1'0000'0008: computed in 32 bits the list would
    // seem to be 13 bytes long, which is exactly what follows.
    WireTouchFrame f;
    f.touches = {Touch(1)};
    f.lists = {WirePointList{}};
    f.lists[0].touchId = 1;
    f.lists[0].declaredCount = 0x15555556;
    auto b = Body(f);
    // The 8 filler bytes and the 5-byte header make up those 13 bytes, so the total length cannot
    // give the false count away.
    b.resize(b.size() + 8, 0xAB);
    cases.push_back({"point count whose size overflows", b});
  }
  {
    WireTouchFrame f;
    f.touches = {Touch(1)};
    f.lists = {List(1, {{1, 1}})};
    // 12 * 0x7FFFFFFF has -12 as its low 32 bits, so a wrapped size would look negative here
    // rather than merely wrong.
    f.lists[0].declaredCount = 0x7FFFFFFF;
    cases.push_back({"largest point count", Body(f)});
  }
  {
    WireTouchFrame f;
    f.touches = {Touch(1), Touch(2)};
    f.lists = {List(1, {{1, 1}, {2, 2}}), List(2, {{3, 3}})};
    // Three points need 36 bytes, and 41 follow the first header (24 + 5 + 12), so the claim
    // itself fits. The 5 bytes left are just enough for a list header, and the refusal has to come
    // from reading them as the second list.
    f.lists[0].declaredCount = 3;  // swallows the second list's header and more
    cases.push_back({"first list claims the next one", Body(f)});
  }
  return cases;
}

TEST(TouchFrameDecoder, RejectsMalformedBodies) {
  for (const auto& c : MalformedCases()) {
    // A private copy, so that the address sanitizer catches any read past it.
    auto body = std::make_unique<uint8_t[]>(c.body.size() + 1);
    // An empty vector's data() may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (!c.body.empty()) std::memcpy(body.get(), c.body.data(), c.body.size());
    TouchFrameLayout layout;
    EXPECT_FALSE(MeasureTouchFrame(body.get(), static_cast<int32_t>(c.body.size()), &layout))
        << c.name << " (" << c.body.size() << " bytes)";
  }
  TouchFrameLayout layout;
  // With length 0 the body must be refused before the pointer is read.
  EXPECT_FALSE(MeasureTouchFrame(nullptr, 0, &layout));
}

TEST(TouchFrameDecoder, SampleFramesAreAccepted) {
  // The builder and the decoder agree on the format (guards the table above
  // against rejecting for the wrong reason).
  EXPECT_TRUE(Accepted(Body(sim::SampleTouchFrame(9, 2, 3))));
  // 255 touches is the largest number used here; the next line covers the other end, a touch
  // without points.
  EXPECT_TRUE(Accepted(Body(sim::SampleTouchFrame(9, 255, 1))));
  EXPECT_TRUE(Accepted(Body(sim::SampleTouchFrame(9, 1, 0))));
}

// ---- what is built -----------------------------------------------------------

TEST(TouchFrameDecoder, EmptyFrameHasNoTouches) {
  WireTouchFrame f;
  f.deviceId = 0x01020304;
  const auto body = Body(f);
  // The header alone is 6 bytes, the shortest body that can be accepted; the malformed table
  // covers 0 to 5.
  ASSERT_EQ(body.size(), 6u);
  auto b = Build(body);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->frame->deviceId, 0x01020304u);
  EXPECT_EQ(b->frame->touchCount, 0);
}

TEST(TouchFrameDecoder, EveryWireByteArrivesInItsField) {
  WireTouchFrame f;
  f.deviceId = 0xF1F2F3F4;
  for (uint8_t t = 0; t < 3; ++t) {
    WireTouchRecord r;
    // The bases are 0x10, 0x50 and 0x90, so no two records share a byte value. The words then
    // start at 0x9000, 0xD000 and, once the cast drops the carry from 0x11000, 0x1000.
    const uint8_t base = static_cast<uint8_t>(0x10 + 0x40 * t);
    r.touchId = static_cast<uint8_t>(base + 0);
    r.touchState = static_cast<uint8_t>(base + 1);
    r.byte2 = static_cast<uint8_t>(base + 2);
    r.byte3 = static_cast<uint8_t>(base + 3);
    for (int k = 0; k < 6; ++k) r.words[k] = static_cast<uint16_t>(0x8000u + base * 0x100u + k);
    for (int k = 0; k < 6; ++k) r.values[k] = 0x80000000u + base * 0x10000u + static_cast<uint32_t>(k);
    f.touches.push_back(r);
  }
  for (uint8_t t = 0; t < 3; ++t) {
    WirePointList l;
    // List t carries the id of touch t, which is why the comparison below can look up record t's
    // points in f.lists[t].
    l.touchId = f.touches[t].touchId;
    for (int k = 0; k < 2; ++k) {
      WireTouchPoint p;
      // The leading A or B tells the two words apart, the next digits give touch and point: point
      // 1 of touch 2 has 0xA021 and 0xB021.
      p.words[0] = static_cast<uint16_t>(0xA000 + t * 0x10 + k);
      p.words[1] = static_cast<uint16_t>(0xB000 + t * 0x10 + k);
      // One negative and one large positive coordinate show up lost signs, swapped fields and
      // wrong byte order.
      p.x = -0x12345678 + t * 1000 + k;
      p.y = 0x7EDCBA98 - t * 1000 - k;
      l.points.push_back(p);
    }
    f.lists.push_back(l);
  }
  auto b = Build(Body(f));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->frame->deviceId, f.deviceId);
  ASSERT_EQ(b->frame->touchCount, 3);
  for (int t = 0; t < 3; ++t) {
    const TouchRecord& r = b->frame->touches[t];
    const WireTouchRecord& w = f.touches[static_cast<size_t>(t)];
    EXPECT_EQ(r.touchId, w.touchId);
    EXPECT_EQ(r.touchState, w.touchState);
    EXPECT_EQ(r.byte2, w.byte2);
    EXPECT_EQ(r.byte3, w.byte3);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.words[k], w.words[static_cast<size_t>(k)]) << t << "/" << k;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.values[k], w.values[static_cast<size_t>(k)]) << t << "/" << k;
    const auto points = b->Points(t);
    // Fatal on purpose, because the loop below indexes points[0] and points[1].
    ASSERT_EQ(points.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      const WireTouchPoint& wp = f.lists[static_cast<size_t>(t)].points[k];
      EXPECT_EQ(points[k].words[0], wp.words[0]);
      EXPECT_EQ(points[k].words[1], wp.words[1]);
      EXPECT_EQ(points[k].x, wp.x);
      EXPECT_EQ(points[k].y, wp.y);
    }
  }
}

TEST(TouchFrameDecoder, PointListsGoToTheirTouches) {
  struct Case {
    const char* name;
    std::vector<uint8_t> touchIds;
    std::vector<WirePointList> lists;
    std::vector<std::vector<int32_t>> expectedX;  // per record, the x of each point in list order
  };
  // No case may have more lists than touches, since such a body is refused. That is why the
  // chaining case with three lists for touches 1 and 2 also has a touch 3, which stays empty. The
  // x values name their owner: 10 to 12 belong to touch 1, 20 to touch 2.
  const std::vector<Case> cases = {
      {"points keep wire order", {5}, {List(5, {{1, 0}, {2, 0}, {3, 0}, {4, 0}})}, {{1, 2, 3, 4}}},
      {"lists in another order than the touches",
       {1, 2, 3},
       {List(3, {{30, 0}}), List(1, {{10, 0}, {11, 0}})},
       {{10, 11}, {}, {30}}},
      {"empty list leaves the touch without points", {1, 2}, {List(1, {}), List(2, {{20, 0}})}, {{}, {20}}},
      {"list for no touch is skipped", {1, 2}, {List(9, {{90, 0}, {91, 0}}), List(2, {{20, 0}})}, {{}, {20}}},
      {"list goes to the first of two touches with its id", {4, 4}, {List(4, {{40, 0}})}, {{40}, {}}},
      {"second list for a touch is chained behind the first",
       {1, 2, 3},
       {List(1, {{10, 0}, {11, 0}}), List(2, {{20, 0}}), List(1, {{12, 0}})},
       {{10, 11, 12}, {20}, {}}},
      {"empty list between two lists of a touch",
       {1, 2, 3},
       {List(1, {{10, 0}}), List(1, {}), List(2, {{20, 0}})},
       {{10}, {20}, {}}},
      {"first list empty, second not", {1, 2}, {List(1, {}), List(1, {{10, 0}, {11, 0}})}, {{10, 11}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireTouchFrame f;
    for (uint8_t id : c.touchIds) f.touches.push_back(Touch(id));
    f.lists = c.lists;
    auto b = Build(Body(f));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->frame->touchCount, c.touchIds.size());
    // Records without points are checked too, so a list attached to the wrong touch fails in both
    // places.
    for (size_t t = 0; t < c.touchIds.size(); ++t) {
      const auto points = b->Points(static_cast<int>(t));
      std::vector<int32_t> xs;
      for (const auto& p : points) xs.push_back(p.x);
      EXPECT_EQ(xs, c.expectedX[t]) << "record " << t;
      // The count is the sum over all lists chained to the touch: 10, 11 from one list and 12 from
      // a later one give 3.
      EXPECT_EQ(b->frame->touches[t].pointCount, static_cast<int32_t>(c.expectedX[t].size()));
    }
  }
}

TEST(TouchFrameDecoder, PayloadHasRoomForEveryAnnouncedPoint) {
  // 255 touches, each with a list; one list names no touch and still gets room.
  WireTouchFrame f = sim::SampleTouchFrame(3, 255, 2);
  // Index 7 belonged to touch 8; with id 0 the list matches no touch, so record 7 ends up empty.
  f.lists[7].touchId = 0;  // the sample's ids are 1..255
  const auto body = Body(f);
  TouchFrameLayout layout;
  ASSERT_TRUE(MeasureTouchFrame(body.data(), static_cast<int32_t>(body.size()), &layout));
  EXPECT_EQ(layout.touchCount, 255);
  EXPECT_EQ(layout.listCount, 255);
  // 255 * 2 = 510 includes the two points of the unmatched list, although only 508 can be reached
  // through the records.
  EXPECT_EQ(layout.pointCount, 510);
  // The payload is laid out as frame, records, points. The offsets are only bounded from below
  // because alignment may put padding before each part, while the total must end exactly after the
  // last point.
  EXPECT_GE(layout.recordsOffset, static_cast<int32_t>(sizeof(TouchPointFrame)));
  EXPECT_EQ(layout.recordsOffset % static_cast<int32_t>(alignof(TouchRecord)), 0);
  EXPECT_GE(layout.pointsOffset, layout.recordsOffset + 255 * static_cast<int32_t>(sizeof(TouchRecord)));
  EXPECT_EQ(layout.pointsOffset % static_cast<int32_t>(alignof(TouchPoint)), 0);
  EXPECT_EQ(layout.payloadBytes, layout.pointsOffset + 510 * static_cast<int32_t>(sizeof(TouchPoint)));

  auto b = Build(body);
  ASSERT_NE(b, nullptr);
  for (int t = 0; t < 255; ++t) EXPECT_EQ(b->Points(t).size(), t == 7 ? 0u : 2u) << t;
  // The last record still gets its own list, so skipping list 7 did not shift the reading of those
  // after it.
  EXPECT_EQ(b->frame->touches[254].firstPoint->x, f.lists[254].points[0].x);
}

}  // namespace
