// The service's elementary-stream readers and packetisers on inline bytes.
#include <gtest/gtest.h>

#include "annexb_reader.h"
#include "obu_reader.h"
#include "recording_sink.h"
#include "rtp_packetizer.h"
#include "stream/av1_depacketizer.h"
#include "stream/h264_depacketizer.h"

namespace quorix::service {
namespace {

TEST(AnnexBReaderTest, SplitsOnThreeAndFourByteStartCodes) {
  struct Case {
    const char* what;
    Bytes stream;
    std::vector<Bytes> units;
  } cases[] = {
      {"four-byte codes",
       {0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE},
       {{0x67, 0x42}, {0x68, 0xCE}}},
      {"three-byte codes",
       {0, 0, 1, 0x65, 0x88, 0, 0, 1, 0x41, 0x9A},
       {{0x65, 0x88}, {0x41, 0x9A}}},
      {"mixed, with trailing zeros",
       {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x00, 0, 0, 1, 0x65, 0x01, 0x00},
       {{0x67, 0x42}, {0x65, 0x01}}},
      {"leading garbage ignored", {0xFF, 0xEE, 0, 0, 1, 0x65, 0x80}, {{0x65, 0x80}}},
      {"no start code", {0x65, 0x80, 0x00}, {}},
      {"empty units skipped", {0, 0, 1, 0, 0, 1, 0x65, 0x80}, {{0x65, 0x80}}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitAnnexB(c.stream), c.units) << c.what;
}

TEST(AnnexBReaderTest, GroupsAccessUnitsAtParameterSetsAndFirstSlices) {
  // first_mb_in_slice = 0 shows as a set top bit of the byte after the NAL header.
  const std::vector<Bytes> nals = {{0x09, 0xF0}, {0x67, 0x42}, {0x68, 0xCE},
                                   {0x65, 0x88}, {0x65, 0x12},  // second slice of the same picture
                                   {0x41, 0x9A}, {0x06, 0x05}, {0x41, 0x9B}};
  const auto units = GroupAccessUnits(nals);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0].size(), 5u);
  EXPECT_EQ(units[1], std::vector<Bytes>({{0x41, 0x9A}}));
  // The SEI opens the next access unit, and the slice after it belongs to that one.
  EXPECT_EQ(units[2], std::vector<Bytes>({{0x06, 0x05}, {0x41, 0x9B}}));
}

TEST(ObuReaderTest, RefusesStreamsItCannotSplit) {
  EXPECT_TRUE(SplitObus(Bytes{0x12, 0x00, 0x0A, 0x01, 0xAA}));
  EXPECT_FALSE(SplitObus(Bytes{0x10, 0x00}));                 // no size field
  EXPECT_FALSE(SplitObus(Bytes{0x0A, 0x05, 0x00}));           // runs past the end
  EXPECT_FALSE(SplitObus(Bytes{0x0A, 0x80}));                 // size field cut off
  const auto ext = SplitObus(Bytes{0x0E, 0x08, 0x01, 0x77});  // extension byte, then the size
  ASSERT_TRUE(ext);
  EXPECT_EQ((*ext)[0], Bytes({0x0E, 0x08, 0x01, 0x77}));
}

// Every unit length around the payload budget goes through packetiser and depacketiser whole,
// and no payload exceeds the budget.
TEST(RtpPacketizerTest, UnitsAroundThePayloadBudgetRoundTrip) {
  constexpr std::size_t kBudget = 64;
  for (std::size_t length = 1; length < 4 * kBudget; ++length) {
    Bytes nal(length);
    for (std::size_t i = 0; i < length; ++i) nal[i] = static_cast<std::uint8_t>(i * 31 + 7);
    nal[0] = 0x65;  // IDR slice
    stream::testing::RecordingVideoSink h264_sink;
    stream::H264Depacketizer h264(&h264_sink);
    for (const Bytes& p : PacketizeH264(nal, kBudget)) {
      ASSERT_LE(p.size(), kBudget);
      ASSERT_EQ(h264.Push(p, 0), stream::DepacketizeStatus::kAccepted) << length;
    }
    ASSERT_EQ(h264_sink.units.size(), 1u) << length;
    Bytes with_start{0, 0, 0, 1};
    with_start.insert(with_start.end(), nal.begin(), nal.end());
    EXPECT_EQ(h264_sink.units[0].bytes, with_start) << length;

    Bytes obu = nal;
    obu[0] = 0x30;  // frame OBU, no size field
    stream::testing::RecordingVideoSink av1_sink;
    av1_sink.key_frame_seen_ = true;
    stream::Av1Depacketizer av1(&av1_sink);
    for (const Bytes& p : PacketizeAv1(obu, kBudget)) {
      ASSERT_LE(p.size(), kBudget);
      ASSERT_EQ(av1.Push(p, 0), stream::DepacketizeStatus::kAccepted) << length;
    }
    ASSERT_EQ(av1_sink.units.size(), 1u) << length;
    EXPECT_EQ(av1_sink.units[0].bytes, obu) << length;
  }
}

}  // namespace
}  // namespace quorix::service
