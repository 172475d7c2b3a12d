// H.264 depacketisation from inline payloads. Bytes are written with their bit fields visible:
// NAL/FU indicator F|NRI|type, FU header S|E|R|type.
#include "stream/h264_depacketizer.h"

#include <gtest/gtest.h>

#include <vector>

#include "recording_sink.h"

namespace quorix::stream {
namespace {

using testing::RecordingVideoSink;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Nal(std::uint8_t nri, std::uint8_t type) {
  return static_cast<std::uint8_t>((nri << 5) | type);
}
constexpr std::uint8_t FuHeader(bool s, bool e, std::uint8_t type) {
  return static_cast<std::uint8_t>((s ? 0x80 : 0) | (e ? 0x40 : 0) | type);
}
constexpr std::uint8_t kFuA = 28;

Bytes WithStartCode(Bytes nal) {
  nal.insert(nal.begin(), {0, 0, 0, 1});
  return nal;
}

class H264DepacketizerTest : public ::testing::Test {
 protected:
  DepacketizeStatus Push(const Bytes& payload, std::uint32_t ts = 9000) {
    return depacketizer.Push(payload, ts);
  }
  RecordingVideoSink sink;
  H264Depacketizer depacketizer{&sink};
};

TEST_F(H264DepacketizerTest, FuAOverThreePacketsArrivesAsOneUnitWithRebuiltHeader) {
  sink.key_frame_seen_ = true;
  // Indicator NRI 3, type 28; the fragmented unit is an IDR slice (type 5).
  EXPECT_EQ(Push({Nal(3, kFuA), FuHeader(true, false, 5), 0xA1, 0xA2, 0xA3}, 1000),
            DepacketizeStatus::kAccepted);
  EXPECT_EQ(Push({Nal(3, kFuA), FuHeader(false, false, 5), 0xB1, 0xB2}, 1000),
            DepacketizeStatus::kAccepted);
  EXPECT_TRUE(sink.units.empty());
  EXPECT_EQ(Push({Nal(3, kFuA), FuHeader(false, true, 5), 0xC1}, 1000),
            DepacketizeStatus::kAccepted);
  ASSERT_EQ(sink.units.size(), 1u);
  // 4 + 1 + (5 - 2) + (4 - 2) + (3 - 2) bytes.
  EXPECT_EQ(sink.units[0].bytes,
            Bytes({0, 0, 0, 1, Nal(3, 5), 0xA1, 0xA2, 0xA3, 0xB1, 0xB2, 0xC1}));
  EXPECT_EQ(sink.units[0].nal_type, 5);
  EXPECT_EQ(sink.units[0].kind, video::MediaFrame::kVideo);
  EXPECT_EQ(sink.units[0].rtp_timestamp, 1000u);
}

// The session lends the same assembly to the depacketiser of each reception: a unit the last
// reception left half made is dropped, so its missing end cannot be glued onto stale bytes,
// and the next unit is put together in the same buffer.
TEST(H264DepacketizerLentAssembly, ANewReceptionDropsTheUnitTheLastOneLeftInProgress) {
  UnitAssembly assembly;
  ASSERT_TRUE(assembly.ok());
  RecordingVideoSink sink;
  sink.key_frame_seen_ = true;
  {
    H264Depacketizer first(&sink, &assembly);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.Push(Bytes{Nal(3, kFuA), FuHeader(true, false, 5), 0xA1}, 1000),
              DepacketizeStatus::kAccepted);
  }
  ASSERT_TRUE(assembly.in_progress());
  H264Depacketizer next(&sink, &assembly);
  EXPECT_FALSE(assembly.in_progress());
  EXPECT_EQ(next.Push(Bytes{Nal(3, kFuA), FuHeader(false, true, 5), 0xC1}, 1000),
            DepacketizeStatus::kDropped);
  EXPECT_TRUE(sink.units.empty());
  EXPECT_EQ(next.Push(Bytes{Nal(3, kFuA), FuHeader(true, false, 1), 0xB1}, 2000),
            DepacketizeStatus::kAccepted);
  EXPECT_EQ(next.Push(Bytes{Nal(3, kFuA), FuHeader(false, true, 1), 0xB2}, 2000),
            DepacketizeStatus::kAccepted);
  ASSERT_EQ(sink.units.size(), 1u);
  EXPECT_EQ(sink.units[0].bytes, Bytes({0, 0, 0, 1, Nal(3, 1), 0xB1, 0xB2}));
}

TEST_F(H264DepacketizerTest, UnsupportedPacketisationsEndReception) {
  struct Case {
    const char* what;
    Bytes payload;
  } cases[] = {
      {"STAP-A", {Nal(3, 24), 0x00, 0x02, Nal(3, 7), 0x42}},
      {"STAP-B", {Nal(3, 25), 0x00, 0x00}},
      {"MTAP16", {Nal(3, 26), 0x00}},
      {"MTAP24", {Nal(3, 27), 0x00}},
      {"FU-B", {Nal(3, 29), FuHeader(true, false, 5), 0x00}},
      {"reserved 0", {Nal(0, 0), 0x00}},
      {"reserved 30", {Nal(0, 30), 0x00}},
      {"reserved 31", {Nal(0, 31), 0x00}},
      {"FU-A with S and E", {Nal(3, kFuA), FuHeader(true, true, 5), 0x00}},
  };
  for (const Case& c : cases) {
    RecordingVideoSink local;
    local.key_frame_seen_ = true;
    H264Depacketizer d(&local);
    EXPECT_EQ(d.Push(c.payload, 0), DepacketizeStatus::kEndReception) << c.what;
    EXPECT_TRUE(local.units.empty()) << c.what;
  }
}

TEST_F(H264DepacketizerTest, OnlySlicesAndParameterSetsPassAndNonIdrWaitsForIdr) {
  // Connected mid-stream: P slice, then SPS/PPS, SEI, AUD, another P slice, the IDR, a P slice.
  const std::vector<Bytes> packets = {
      {Nal(2, 1), 0x10},  // non-IDR before any IDR: held back
      {Nal(3, 7), 0x42, 0x00, 0x1E},
      {Nal(3, 8), 0xCE},
      {Nal(0, 6), 0x05, 0x01},  // SEI: never passed on
      {Nal(0, 9), 0xF0},        // access unit delimiter: never passed on
      {Nal(2, 1), 0x11},        // still before the IDR
      {Nal(3, 5), 0x88, 0x84},
      {Nal(2, 1), 0x12},
      {Nal(0, 6), 0x05},  // SEI after the IDR is still dropped
  };
  for (const Bytes& p : packets) EXPECT_EQ(Push(p), DepacketizeStatus::kAccepted);
  std::vector<std::uint8_t> types;
  for (const auto& u : sink.units) types.push_back(u.nal_type);
  EXPECT_EQ(types, Bytes({7, 8, 5, 1}));
  EXPECT_TRUE(sink.key_frame_seen_);
  EXPECT_EQ(sink.units[2].bytes, WithStartCode({Nal(3, 5), 0x88, 0x84}));
  EXPECT_EQ(sink.units[3].bytes, WithStartCode({Nal(2, 1), 0x12}));
}

TEST_F(H264DepacketizerTest, ShortPayloadsAreDroppedAndLoseThePartialUnit) {
  sink.key_frame_seen_ = true;
  EXPECT_EQ(Push({}), DepacketizeStatus::kDropped);
  EXPECT_EQ(Push({Nal(3, kFuA)}), DepacketizeStatus::kDropped);  // no FU header

  // A short packet in the middle of a fragmented unit: the unit cannot be completed, and its
  // remaining fragments are refused rather than glued to something else.
  EXPECT_EQ(Push({Nal(3, kFuA), FuHeader(true, false, 5), 0x01}), DepacketizeStatus::kAccepted);
  EXPECT_EQ(Push({Nal(3, kFuA)}), DepacketizeStatus::kDropped);
  EXPECT_EQ(Push({Nal(3, kFuA), FuHeader(false, true, 5), 0x02}), DepacketizeStatus::kDropped);
  EXPECT_TRUE(sink.units.empty());

  // The next whole unit still comes through.
  EXPECT_EQ(Push({Nal(3, 5), 0x03}), DepacketizeStatus::kAccepted);
  ASSERT_EQ(sink.units.size(), 1u);
  EXPECT_EQ(sink.units[0].bytes, WithStartCode({Nal(3, 5), 0x03}));
}

TEST_F(H264DepacketizerTest, FragmentsWithoutTheirStartAreRefused) {
  using S = DepacketizeStatus;
  struct Case {
    const char* what;
    std::vector<Bytes> packets;
    std::vector<S> statuses;
    std::vector<Bytes> units;  // what must come out, whole and unmixed
  } cases[] = {
      {"end without start", {{Nal(3, kFuA), FuHeader(false, true, 5), 0x01}}, {S::kDropped}, {}},
      {"middle and end without start",
       {{Nal(3, kFuA), FuHeader(false, false, 5), 0x01},
        {Nal(3, kFuA), FuHeader(false, true, 5), 0x02}},
       {S::kDropped, S::kDropped},
       {}},
      {"end after a completed unit",
       {{Nal(3, kFuA), FuHeader(true, false, 1), 0x01},
        {Nal(3, kFuA), FuHeader(false, true, 1), 0x02},
        {Nal(3, kFuA), FuHeader(false, true, 1), 0x03}},
       {S::kAccepted, S::kAccepted, S::kDropped},
       {WithStartCode({Nal(3, 1), 0x01, 0x02})}},
      {"single unit interrupts a fragmented one",
       {{Nal(3, kFuA), FuHeader(true, false, 5), 0x01},
        {Nal(3, 8), 0x02},
        {Nal(3, kFuA), FuHeader(false, true, 5), 0x03}},
       {S::kAccepted, S::kAccepted, S::kDropped},
       {WithStartCode({Nal(3, 8), 0x02})}},
  };
  for (const Case& c : cases) {
    RecordingVideoSink local;
    local.key_frame_seen_ = true;
    H264Depacketizer d(&local);
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      EXPECT_EQ(d.Push(c.packets[i], 0), c.statuses[i]) << c.what << " packet " << i;
    }
    std::vector<Bytes> got;
    for (const auto& u : local.units) got.push_back(u.bytes);
    EXPECT_EQ(got, c.units) << c.what;
  }
}

TEST_F(H264DepacketizerTest, NewStartRestartsAFragmentedUnit) {
  sink.key_frame_seen_ = true;
  Push({Nal(3, kFuA), FuHeader(true, false, 5), 0x01, 0x02});
  Push({Nal(2, kFuA), FuHeader(true, false, 1), 0x0A});
  Push({Nal(2, kFuA), FuHeader(false, true, 1), 0x0B});
  ASSERT_EQ(sink.units.size(), 1u);
  EXPECT_EQ(sink.units[0].bytes, WithStartCode({Nal(2, 1), 0x0A, 0x0B}));
}

TEST_F(H264DepacketizerTest, UnitLargerThanTheAssemblyBufferIsDroppedWhole) {
  sink.key_frame_seen_ = true;
  // Fragments of 8000 bytes, as the largest frames carry, until the unit passes 2 MiB.
  Bytes fragment(8002, 0x5A);
  fragment[0] = Nal(3, kFuA);
  fragment[1] = FuHeader(true, false, 5);
  ASSERT_EQ(Push(fragment), DepacketizeStatus::kAccepted);
  fragment[1] = FuHeader(false, false, 5);
  const std::size_t fits = (UnitAssembly::kCapacity - 5) / 8000;  // fragments that still fit
  for (std::size_t i = 1; i < fits; ++i)
    ASSERT_EQ(Push(fragment), DepacketizeStatus::kAccepted) << i;
  EXPECT_EQ(Push(fragment), DepacketizeStatus::kDropped);  // this one would overflow
  fragment[1] = FuHeader(false, true, 5);
  EXPECT_EQ(Push(fragment), DepacketizeStatus::kDropped);
  EXPECT_TRUE(sink.units.empty());

  // A unit of exactly the buffer's size still fits: 5 header bytes + fragments.
  Bytes start(2 + (UnitAssembly::kCapacity - 5) - 3 * 8000, 0x11);
  start[0] = Nal(3, kFuA);
  start[1] = FuHeader(true, false, 5);
  ASSERT_EQ(Push(start), DepacketizeStatus::kAccepted);
  fragment[1] = FuHeader(false, false, 5);
  ASSERT_EQ(Push(fragment), DepacketizeStatus::kAccepted);
  ASSERT_EQ(Push(fragment), DepacketizeStatus::kAccepted);
  fragment[1] = FuHeader(false, true, 5);
  ASSERT_EQ(Push(fragment), DepacketizeStatus::kAccepted);
  ASSERT_EQ(sink.units.size(), 1u);
  EXPECT_EQ(sink.units[0].bytes.size(), UnitAssembly::kCapacity);
}

}  // namespace
}  // namespace quorix::stream
