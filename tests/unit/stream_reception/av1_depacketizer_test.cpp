// AV1 depacketisation from inline payloads. Aggregation header: Z|Y|W(2)|N|000; OBU header:
// forbidden|obu_type(4)|extension|has_size|reserved.
#include "stream/av1_depacketizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_sink.h"

namespace quorix::stream {
namespace {

using testing::RecordingVideoSink;
using Bytes = std::vector<std::uint8_t>;

// Feeds hand-built RTP payloads to Av1Depacketizer and checks the status of each Push and the
// units that reach a recording sink. Aggregation and ObuHeader make the header bytes, and Packet
// joins them with a length-prefixed element. The sink's key_frame_seen_ acts as a gate: units are
// discarded until a usable sequence header has been stored, so tests about other matters set it by
// hand first. Fragments collect in an assembly, owned or lent, until one with Y clear completes
// the OBU. The tests cover fragment order, the gate, length decoding and buffer limits.
constexpr std::uint8_t Aggregation(bool z, bool y, std::uint8_t w = 1, bool n = false) {
  return static_cast<std::uint8_t>((z ? 0x80 : 0) | (y ? 0x40 : 0) | (w << 4) | (n ? 0x08 : 0));
}
// The type sits in bits 3 to 6 and the size flag in bit 1, so a frame with a size field is 6 << 3
// | 2 = 0x32.
constexpr std::uint8_t ObuHeader(std::uint8_t type, bool has_size) {
  return static_cast<std::uint8_t>((type << 3) | (has_size ? 0x02 : 0));
}
constexpr std::uint8_t kSequenceHeader = 1, kTemporalDelimiter = 2, kFrame = 6;

// One packet: the aggregation header, the element's LEB128 length, the element.
Bytes Packet(std::uint8_t aggregation, const Bytes& element) {
  Bytes p{aggregation};
  std::size_t n = element.size();
  // Seven bits per byte, lowest first, with the top bit set while more follow: 132 becomes 0x84
  // 0x01. The do-while form writes one zero byte for an empty element, where a plain while would
  // write no length at all.
  do {
    std::uint8_t b = n & 0x7F;
    n >>= 7;
    if (n) b |= 0x80;
    p.push_back(b);
  } while (n);
  p.insert(p.end(), element.begin(), element.end());
  return p;
}

const Bytes kSeqHeaderObu = {ObuHeader(kSequenceHeader, true), 3, 0x00, 0x00, 0x0A};
const Bytes kDelimiterObu = {ObuHeader(kTemporalDelimiter, true), 0};
const Bytes kFrameObu = {ObuHeader(kFrame, true), 4, 0x10, 0x20, 0x30, 0x40};

class Av1DepacketizerTest : public ::testing::Test {
 protected:
  // Declared before the depacketizer, which keeps a pointer to it, so that the sink is constructed
  // first and destroyed last.
  RecordingVideoSink sink;
  Av1Depacketizer depacketizer{&sink};
};

TEST_F(Av1DepacketizerTest, ZAndYCombinations) {
  sink.key_frame_seen_ = true;
  using S = DepacketizeStatus;
  // `statuses` has one entry per packet, while `units` lists what the sink must hold at the end.
  // An abandoned fragment shows up just in the latter: in the restart case both packets are
  // accepted, yet 0x99 0x98 is missing from the output.
  struct Case {
    const char* what;
    std::vector<Bytes> packets;
    std::vector<S> statuses;
    std::vector<Bytes> units;
  } cases[] = {
      {"Z0 Y0: whole OBU emitted at once",
       {Packet(Aggregation(false, false), kFrameObu)},
       {S::kAccepted},
       {kFrameObu}},
      {"Z0 Y1, Z1 Y1, Z1 Y0: three fragments",
       {Packet(Aggregation(false, true), {kFrameObu[0], kFrameObu[1]}),
        Packet(Aggregation(true, true), {kFrameObu[2], kFrameObu[3]}),
        Packet(Aggregation(true, false), {kFrameObu[4], kFrameObu[5]})},
       {S::kAccepted, S::kAccepted, S::kAccepted},
       {kFrameObu}},
      {"Z1 without a start is refused",
       {Packet(Aggregation(true, false), kFrameObu)},
       {S::kDropped},
       {}},
      {"Z0 restarts an unfinished OBU",
       {Packet(Aggregation(false, true), {0x99, 0x98}),
        Packet(Aggregation(false, false), kDelimiterObu)},
       {S::kAccepted, S::kAccepted},
       {kDelimiterObu}},
      {"W and N do not matter",
       {Packet(Aggregation(false, false, 3, true), kFrameObu)},
       {S::kAccepted},
       {kFrameObu}},
  };
  for (const Case& c : cases) {
    RecordingVideoSink local;
    // Opens the gate by hand; with it closed, the frame and delimiter OBUs in these cases would be
    // discarded for want of a sequence header.
    local.key_frame_seen_ = true;
    Av1Depacketizer d(&local);
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      EXPECT_EQ(d.Push(c.packets[i], 3000), c.statuses[i]) << c.what << " packet " << i;
    }
    std::vector<Bytes> got;
    for (const auto& u : local.units) {
      got.push_back(u.bytes);
      EXPECT_EQ(u.obu_type, (u.bytes[0] >> 3) & 0x0F) << c.what;
      EXPECT_EQ(u.rtp_timestamp, 3000u) << c.what;
    }
    EXPECT_EQ(got, c.units) << c.what;
  }
}

// The session lends the same assembly to the depacketiser of each reception: an OBU the last
// reception left half made is dropped, and the next one is put together in the same buffer.
TEST(Av1DepacketizerLentAssembly, ANewReceptionDropsTheObuTheLastOneLeftInProgress) {
  // Declared outside the inner scope because it has to outlive both depacketizers that borrow it.
  UnitAssembly assembly;
  ASSERT_TRUE(assembly.ok());
  RecordingVideoSink sink;
  sink.key_frame_seen_ = true;
  {
    Av1Depacketizer first(&sink, &assembly);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.Push(Packet(Aggregation(false, true), {0x99, 0x98}), 3000),
              DepacketizeStatus::kAccepted);
  }
  // Destroying the first depacketizer leaves the half-made OBU in the assembly; it is the
  // construction of the next one that clears it.
  ASSERT_TRUE(assembly.in_progress());
  Av1Depacketizer next(&sink, &assembly);
  EXPECT_FALSE(assembly.in_progress());
  // A continuation has nothing to continue after the reset. Had the old bytes stayed, this would
  // have completed a false OBU beginning 0x99 0x98.
  EXPECT_EQ(next.Push(Packet(Aggregation(true, false), {kFrameObu[0], kFrameObu[1]}), 3000),
            DepacketizeStatus::kDropped);
  EXPECT_TRUE(sink.units.empty());
  EXPECT_EQ(
      next.Push(Packet(Aggregation(false, true), {kFrameObu[0], kFrameObu[1], kFrameObu[2]}), 6000),
      DepacketizeStatus::kAccepted);
  EXPECT_EQ(
      next.Push(Packet(Aggregation(true, false), Bytes(kFrameObu.begin() + 3, kFrameObu.end())),
                6000),
      DepacketizeStatus::kAccepted);
  ASSERT_EQ(sink.units.size(), 1u);
  EXPECT_EQ(sink.units[0].bytes, kFrameObu);
}

TEST_F(Av1DepacketizerTest, OnlyTheFirstElementIsUsed) {
  sink.key_frame_seen_ = true;
  Bytes p = Packet(Aggregation(false, false, 2), kFrameObu);
  const Bytes second = Packet(0, kDelimiterObu);
  // Skips the second packet's aggregation header, since a payload has a single one at its front.
  // What is appended is the second element's length and its two bytes.
  p.insert(p.end(), second.begin() + 1, second.end());
  EXPECT_EQ(depacketizer.Push(p, 0), DepacketizeStatus::kAccepted);
  ASSERT_EQ(sink.units.size(), 1u);
  EXPECT_EQ(sink.units[0].bytes, kFrameObu);
}

TEST_F(Av1DepacketizerTest, TemporalDelimiterBeforeTheFirstSequenceHeaderIsDiscarded) {
  // With the gate closed, neither this delimiter nor the frame after it may reach the sink, and
  // neither may open the gate.
  depacketizer.Push(Packet(Aggregation(false, false), kDelimiterObu), 0);
  depacketizer.Push(Packet(Aggregation(false, false), kFrameObu), 0);
  EXPECT_TRUE(sink.units.empty());
  EXPECT_FALSE(sink.key_frame_seen_);

  // The sequence header is stored (measured length) before it is passed on, and opens the gate.
  Bytes with_tail = kSeqHeaderObu;
  with_tail.push_back(0xEE);  // bytes after the measured OBU stay in the unit, not in the slot
  depacketizer.Push(Packet(Aggregation(false, false), with_tail), 0);
  ASSERT_EQ(sink.sequence_headers.size(), 1u);
  EXPECT_EQ(sink.sequence_headers[0], kSeqHeaderObu);
  // Zero units at the moment the header was stored shows the order: a consumer given the unit can
  // already find the sequence header in its slot.
  EXPECT_EQ(sink.units_at_header[0], 0u);
  EXPECT_TRUE(sink.key_frame_seen_);

  depacketizer.Push(Packet(Aggregation(false, false), kDelimiterObu), 0);
  depacketizer.Push(Packet(Aggregation(false, false), kFrameObu), 0);
  std::vector<std::uint8_t> types;
  for (const auto& u : sink.units) types.push_back(u.obu_type);
  EXPECT_EQ(types, Bytes({kSequenceHeader, kTemporalDelimiter, kFrame}));
  EXPECT_EQ(sink.units[0].bytes, with_tail);
}

TEST_F(Av1DepacketizerTest, UnusableSequenceHeadersKeepTheGateClosed) {
  // In the first case the OBU measures 1 + 1 + 9 = 11 bytes but 3 arrived. In the last, the size
  // 0x85 0x01 is 5 + 128 = 133, which with header, extension and two size bytes makes 137 against
  // 4.
  struct Case {
    const char* what;
    Bytes obu;
  } cases[] = {
      // Its size field claims more bytes than the OBU element holds.
      {"claims more than arrived", {ObuHeader(kSequenceHeader, true), 9, 0x00}},
      // Larger than the sink's 256-byte slot.
      {"larger than the slot",
       [] {
         Bytes b{ObuHeader(kSequenceHeader, true), 255};
         b.resize(257, 0x01);
         return b;
       }()},
      // An extension byte, then a two-byte size field that claims 133 bytes.
      {"extension and long size",
       {static_cast<std::uint8_t>(ObuHeader(kSequenceHeader, true) | 0x04), 0x00, 0x85, 0x01}},
  };
  for (const Case& c : cases) {
    RecordingVideoSink local;
    Av1Depacketizer d(&local);
    // The status speaks for the packet, which is well formed, so it is accepted even though its
    // OBU is discarded.
    EXPECT_EQ(d.Push(Packet(Aggregation(false, false), c.obu), 0), DepacketizeStatus::kAccepted)
        << c.what;
    EXPECT_FALSE(local.key_frame_seen_) << c.what;
    EXPECT_TRUE(local.sequence_headers.empty()) << c.what;
    EXPECT_TRUE(local.units.empty()) << c.what;
  }
}

// With has_size clear there is no length to measure, so the element's own length sets the extent
// and all four bytes go into the slot.
TEST_F(Av1DepacketizerTest, SequenceHeaderWithoutSizeFieldIsTheWholeObu) {
  const Bytes obu = {ObuHeader(kSequenceHeader, false), 0x00, 0x00, 0x0A};
  depacketizer.Push(Packet(Aggregation(false, false), obu), 0);
  ASSERT_EQ(sink.sequence_headers.size(), 1u);
  EXPECT_EQ(sink.sequence_headers[0], obu);
  ASSERT_EQ(sink.units.size(), 1u);
}

TEST_F(Av1DepacketizerTest, Leb128LengthBounds) {
  sink.key_frame_seen_ = true;
  using S = DepacketizeStatus;
  // `element_bytes` of 0 means that no unit may come out. A length that is cut short or runs past
  // the packet costs that packet, whereas one that cannot fit 64 bits ends the reception: nine
  // bytes carry 63 bits, so the tenth may add just 0 or 1.
  struct Case {
    const char* what;
    Bytes payload;
    S status;
    std::size_t element_bytes;
  } cases[] = {
      {"empty payload", {}, S::kDropped, 0},
      {"ends in the length", {Aggregation(false, false), 0x85}, S::kDropped, 0},
      {"element longer than the packet",
       {Aggregation(false, false), 0x05, 0x32, 0x00},
       S::kDropped,
       0},
      {"two-byte length",
       [] {
         Bytes b{Aggregation(false, false), 0x80 | 0x04, 0x01};  // 4 + 128 = 132
         b.push_back(ObuHeader(kFrame, false));
         // The 3 counts the aggregation header and the two length bytes; the 132 after them
         // include the OBU header pushed just before.
         b.resize(3 + 132, 0x77);
         return b;
       }(),
       S::kAccepted, 132},
      {"non-minimal ten-byte length of 1",
       {Aggregation(false, false), 0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00,
        ObuHeader(kFrame, false)},
       S::kAccepted,
       1},
      {"tenth byte above 1",
       {Aggregation(false, false), 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02,
        0x00},
       S::kEndReception,
       0},
      {"eleven-byte length",
       {Aggregation(false, false), 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00,
        0x00},
       S::kEndReception,
       0},
  };
  for (const Case& c : cases) {
    RecordingVideoSink local;
    local.key_frame_seen_ = true;
    Av1Depacketizer d(&local);
    EXPECT_EQ(d.Push(c.payload, 0), c.status) << c.what;
    if (c.element_bytes) {
      ASSERT_EQ(local.units.size(), 1u) << c.what;
      EXPECT_EQ(local.units[0].bytes.size(), c.element_bytes) << c.what;
    } else {
      EXPECT_TRUE(local.units.empty()) << c.what;
    }
  }
}

TEST_F(Av1DepacketizerTest, DroppedFragmentLosesTheWholeObu) {
  sink.key_frame_seen_ = true;
  depacketizer.Push(Packet(Aggregation(false, true), {kFrameObu[0], kFrameObu[1]}), 0);
  // Written out by hand because Packet cannot produce a false length: it claims 9 bytes with one
  // left. The loss also abandons the fragment already held, so the closing fragment is refused
  // instead of joined across the gap.
  EXPECT_EQ(depacketizer.Push(Bytes{Aggregation(true, true), 0x09, 0x00}, 0),
            DepacketizeStatus::kDropped);
  EXPECT_EQ(depacketizer.Push(Packet(Aggregation(true, false), {kFrameObu[4], kFrameObu[5]}), 0),
            DepacketizeStatus::kDropped);
  EXPECT_TRUE(sink.units.empty());
}

TEST_F(Av1DepacketizerTest, ObuLargerThanTheAssemblyBufferIsDroppedWhole) {
  sink.key_frame_seen_ = true;
  Bytes chunk(8000, 0x44);
  // This byte is an OBU header in the first fragment alone; in the repeats it is ordinary data in
  // the middle of the OBU.
  chunk[0] = ObuHeader(kFrame, false);
  ASSERT_EQ(depacketizer.Push(Packet(Aggregation(false, true), chunk), 0),
            DepacketizeStatus::kAccepted);
  // Whole chunks that fit. For a capacity of 2 MiB that is 262, taking 2,096,000 of 2,097,152
  // bytes, so chunk 263 is the one dropped.
  const std::size_t fits = UnitAssembly::kCapacity / chunk.size();
  DepacketizeStatus last = DepacketizeStatus::kAccepted;
  std::size_t pushed = 1;
  // The bound on `pushed` ends the loop should no push be refused. The count includes the refused
  // chunk, hence fits + 1 below.
  while (last == DepacketizeStatus::kAccepted && pushed < fits + 2) {
    last = depacketizer.Push(Packet(Aggregation(true, true), chunk), 0);
    ++pushed;
  }
  EXPECT_EQ(last, DepacketizeStatus::kDropped);
  EXPECT_EQ(pushed, fits + 1);
  // The overflow discards what was gathered, so the closing fragment finds no OBU in progress and
  // no truncated unit is delivered.
  EXPECT_EQ(depacketizer.Push(Packet(Aggregation(true, false), chunk), 0),
            DepacketizeStatus::kDropped);
  EXPECT_TRUE(sink.units.empty());
}

}  // namespace
}  // namespace quorix::stream
