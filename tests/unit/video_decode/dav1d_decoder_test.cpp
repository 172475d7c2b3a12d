// The software AV1 back-end, through the decoder front, on clips that SVT-AV1, rav1e and libaom
// encode at test time; every picture is compared byte for byte with ffmpeg's own decode.
#include "video/decode/dav1d/dav1d_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "av1_clip.h"
#include "decode_harness.h"
#include "h264_clip.h"
#include "video/decode/video_decoder.h"

namespace quorix::video {
namespace {

using testing::Av1Clip;
using testing::Av1ClipSpec;
using testing::DecodeUnit;
using testing::I420Bytes;
using testing::MakeAv1Clip;
using testing::ObuType;
using testing::TakenPicture;
using testing::TemporalUnits;
using Unit = std::vector<std::uint8_t>;

constexpr int kObuSequenceHeader = 1;
constexpr int kObuFrame = 6;

// One expected picture: its size and, when known, its bytes from ffmpeg.
struct Expected {
  int width = 0;
  int height = 0;
  Unit i420;  // empty: only the size is checked
};

// ffmpeg's pictures of a clip, in order.
std::vector<Expected> ReferencePictures(const Av1Clip& clip, const Av1ClipSpec& spec) {
  std::vector<Expected> pictures;
  const std::size_t bytes = I420Bytes(spec.width, spec.height);
  for (std::size_t at = 0; at + bytes <= clip.reference.size(); at += bytes) {
    pictures.push_back({spec.width, spec.height,
                        Unit(clip.reference.begin() + static_cast<std::ptrdiff_t>(at),
                             clip.reference.begin() + static_cast<std::ptrdiff_t>(at + bytes))});
  }
  return pictures;
}

// The decoder front opened on the software AV1 decoder, as the start routine opens it for a
// session whose first unit carried `sequence_header` (may be empty).
class Dav1dTest : public ::testing::Test {
 protected:
  void Open(const Unit& sequence_header = {}) {
    decoder.kind = DecoderKind::Dav1d;
    decoder.codec = VideoCodecType::AV1;
    header_ = sequence_header;
    decoder.config.av1_sequence_header = header_.empty() ? nullptr : header_.data();
    decoder.config.av1_sequence_header_size = header_.size();
    ASSERT_TRUE(decoder.OpenForSession());
    ASSERT_NE(decoder.backend, nullptr);
  }

  std::vector<TakenPicture> DecodeAll(const std::vector<Unit>& units) {
    std::vector<TakenPicture> pictures;
    for (const Unit& unit : units) {
      const int count = DecodeUnit(decoder, unit, pictures);
      EXPECT_LE(count, 1) << "a unit gave more than one picture";
    }
    return pictures;
  }

  void ExpectPictures(const std::vector<TakenPicture>& taken, const std::vector<Expected>& expected,
                      std::size_t first_expected = 0) {
    ASSERT_EQ(taken.size(), expected.size() - first_expected);
    for (std::size_t i = 0; i < taken.size(); ++i) {
      const Expected& want = expected[first_expected + i];
      EXPECT_EQ(taken[i].format, PixelFormat::I420) << "picture " << i;
      EXPECT_EQ(taken[i].width, want.width) << "picture " << i;
      EXPECT_EQ(taken[i].height, want.height) << "picture " << i;
      if (!want.i420.empty()) {
        EXPECT_TRUE(taken[i].i420 == want.i420) << "picture " << i;
      }
    }
  }

  void TearDown() override {
    decoder.DestroyBackend();
    EXPECT_EQ(decoder.backend, nullptr);
  }

  VideoDecoder decoder;

 private:
  Unit header_;  // the configuration's bytes stay valid while the back-end is open
};

// ---- streams that play ----

struct PlayCase {
  const char* name;
  Av1ClipSpec spec;
  bool whole_temporal_units;  // otherwise one OBU per Decode, as the reception hands them over
};

void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.name; }

class Dav1dPlays : public Dav1dTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(Dav1dPlays, every_picture_equals_ffmpegs_decode) {
  const PlayCase& c = GetParam();
  std::optional<Av1Clip> clip = MakeAv1Clip(c.spec);
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_FALSE(clip->obus.empty()) << "ffmpeg could not make the clip";
  ASSERT_EQ(ObuType(clip->obus[1]), kObuSequenceHeader);  // after the temporal delimiter
  Open(clip->obus[1]);
  const std::vector<Expected> expected = ReferencePictures(*clip, c.spec);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(c.spec.frames));
  ExpectPictures(DecodeAll(c.whole_temporal_units ? TemporalUnits(clip->obus) : clip->obus),
                 expected);
  EXPECT_EQ(decoder.width, c.spec.width);
  EXPECT_EQ(decoder.height, c.spec.height);
  EXPECT_EQ(decoder.refusal(), StreamRefusal::None);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Dav1dPlays,
    ::testing::Values(PlayCase{"svt_av1", {176, 144, 12, 6, "svt"}, false},
                      PlayCase{"rav1e", {160, 96, 12, 6, "rav1e"}, false},
                      // 4:2:0 of odd sizes: the last chroma column and row are half-covered.
                      PlayCase{"rav1e_odd_size", {97, 61, 8, 4, "rav1e"}, false},
                      PlayCase{"libaom_odd_width", {63, 48, 8, 4, "aom"}, false},
                      PlayCase{"svt_av1_whole_temporal_units", {128, 72, 8, 4, "svt"}, true}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return std::string(info.param.name); });

// Each picture comes out with the timestamp of the temporal unit it was decoded from, whatever
// order the timestamps run in.
TEST_F(Dav1dTest, every_picture_carries_the_timestamp_of_its_own_unit) {
  std::optional<Av1Clip> clip = MakeAv1Clip({96, 64, 8, 4, "rav1e"});
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_FALSE(clip->obus.empty()) << "ffmpeg could not make the clip";
  Open(clip->obus[1]);
  std::size_t pictures = 0;
  std::uint32_t stamp = 0x7FFFF000u;  // crosses the 32-bit wrap on the way down and up
  for (Unit& unit : TemporalUnits(clip->obus)) {
    stamp += (pictures % 2 == 0) ? 0x2000u : static_cast<std::uint32_t>(-0x1000);
    MediaFrame frame;
    frame.rtp_timestamp = stamp ^ 0x80000000u;
    decoder.Decode(unit.data(), static_cast<std::int32_t>(unit.size()), &frame);
    ASSERT_EQ(decoder.picture_count, 1) << "temporal unit " << pictures;
    EXPECT_EQ(decoder.backend->picture_timestamp, frame.rtp_timestamp) << "unit " << pictures;
    ++pictures;
  }
  EXPECT_EQ(pictures, 8u);
}

// ---- bad input ----

// A stream, what it must give, and the verdict left at its end.
struct BadStream {
  std::vector<Unit> units;
  std::vector<Expected> expected;
  std::size_t first_expected = 0;  // leading expected pictures that may be missing (garbled)
  bool only_the_tail = false;      // the taken pictures are the last ones of `expected`
  StreamRefusal refusal = StreamRefusal::None;
};

struct BadInputCase {
  const char* name;
  // Builds the stream; false when ffmpeg is missing.
  bool (*make)(BadStream& stream);
};

void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

bool Append(const Av1ClipSpec& spec, BadStream& stream, bool with_reference = true) {
  std::optional<Av1Clip> clip = MakeAv1Clip(spec);
  if (!clip) return false;
  EXPECT_FALSE(clip->obus.empty())
      << "ffmpeg could not make " << spec.encoder << " " << spec.pix_fmt;
  stream.units.insert(stream.units.end(), clip->obus.begin(), clip->obus.end());
  if (with_reference) {
    for (Expected& e : ReferencePictures(*clip, spec)) stream.expected.push_back(std::move(e));
  }
  return true;
}

// Each OBU cut to half its length (the size field still claims the whole): `count` frame OBUs
// from the `from`-th on.
void TruncateFrames(BadStream& stream, int from, int count) {
  int frame = 0;
  for (Unit& unit : stream.units) {
    if (ObuType(unit) != kObuFrame) continue;
    if (frame >= from && frame < from + count) unit.resize(unit.size() / 2);
    ++frame;
  }
}

const BadInputCase kBadInput[] = {
    {"truncated_obus_of_a_whole_group_then_a_clean_one",
     [](BadStream& s) {
       // Key frames at 0 and 6: everything of the first group is cut short, its sequence header
       // included; the second group decodes exactly.
       if (!Append({96, 64, 12, 6, "rav1e"}, s)) return false;
       for (std::size_t i = 0; i < s.units.size() && ObuType(s.units[i]) != kObuFrame; ++i) {
         if (ObuType(s.units[i]) == kObuSequenceHeader) s.units[i].resize(s.units[i].size() / 2);
       }
       TruncateFrames(s, 0, 6);
       s.only_the_tail = true;
       s.first_expected = 6;
       return true;
     }},
    {"a_truncated_frame_mid_group_spoils_at_most_the_rest_of_its_group",
     [](BadStream& s) {
       if (!Append({96, 64, 12, 6, "rav1e"}, s)) return false;
       TruncateFrames(s, 2, 1);
       s.only_the_tail = true;
       s.first_expected = 6;
       return true;
     }},
    {"a_new_sequence_header_changes_the_size",
     [](BadStream& s) {
       return Append({96, 64, 6, 3, "rav1e"}, s) && Append({64, 48, 6, 3, "rav1e"}, s);
     }},
    {"a_new_sequence_header_from_another_encoder",
     [](BadStream& s) {
       return Append({128, 72, 4, 4, "svt"}, s) && Append({97, 61, 4, 4, "rav1e"}, s);
     }},
    {"ten_bit_is_refused",
     [](BadStream& s) {
       s.refusal = StreamRefusal::HighBitDepth;
       return Append({96, 64, 4, 4, "svt", "yuv420p10le"}, s, false);
     }},
    {"yuv444_is_refused",
     [](BadStream& s) {
       s.refusal = StreamRefusal::Chroma444;
       return Append({64, 48, 4, 4, "aom", "yuv444p"}, s, false);
     }},
    {"ten_bit_then_eight_bit_plays_the_eight_bit_part",
     [](BadStream& s) {
       return Append({96, 64, 4, 4, "svt", "yuv420p10le"}, s, false) &&
              Append({96, 64, 4, 4, "rav1e"}, s);
     }},
    {"eight_bit_then_ten_bit_stops_at_the_change",
     [](BadStream& s) {
       s.refusal = StreamRefusal::HighBitDepth;
       return Append({96, 64, 4, 4, "rav1e"}, s) &&
              Append({96, 64, 4, 4, "svt", "yuv420p10le"}, s, false);
     }},
    {"noise_empty_units_and_lone_delimiters",
     [](BadStream& s) {
       std::mt19937 random(7);
       for (int i = 0; i < 64; ++i) {
         Unit unit(static_cast<std::size_t>(random() % 300));
         for (std::uint8_t& byte : unit) byte = static_cast<std::uint8_t>(random());
         s.units.push_back(std::move(unit));
       }
       s.units.push_back({});
       s.units.push_back({0x12, 0x00});  // temporal delimiter
       // A sequence header OBU whose size field claims far more than there is.
       s.units.push_back({0x0A, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00});
       return true;
     }},
};

class Dav1dBadInput : public Dav1dTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(Dav1dBadInput, gives_only_correct_pictures_and_a_clear_verdict) {
  BadStream stream;
  if (!GetParam().make(stream)) GTEST_SKIP() << "ffmpeg is not installed";
  Open();  // no configuration: everything comes in band
  const std::vector<TakenPicture> taken = DecodeAll(stream.units);
  if (stream.only_the_tail) {
    // Garbled units give no picture or a concealed one; what follows the clean key frame is
    // exact, and nothing is ever taken of a size the stream does not have.
    ASSERT_GE(taken.size(), stream.expected.size() - stream.first_expected);
    ASSERT_LE(taken.size(), stream.expected.size());
    const std::vector<TakenPicture> tail(
        taken.end() - static_cast<std::ptrdiff_t>(stream.expected.size() - stream.first_expected),
        taken.end());
    ExpectPictures(tail, stream.expected, stream.first_expected);
    for (const TakenPicture& picture : taken) {
      EXPECT_EQ(picture.width, stream.expected[0].width);
      EXPECT_EQ(picture.height, stream.expected[0].height);
    }
  } else {
    ExpectPictures(taken, stream.expected);
  }
  EXPECT_EQ(decoder.refusal(), stream.refusal);
}

INSTANTIATE_TEST_SUITE_P(Streams, Dav1dBadInput, ::testing::ValuesIn(kBadInput),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) {
                           return std::string(info.param.name);
                         });

// The configuration's sequence header already tells: the verdict is there before any unit.
TEST_F(Dav1dTest, a_refused_configuration_is_reported_at_open) {
  std::optional<Av1Clip> clip = MakeAv1Clip({96, 64, 2, 2, "svt", "yuv420p10le"});
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_GE(clip->obus.size(), 2u);
  Open(clip->obus[1]);
  EXPECT_EQ(decoder.refusal(), StreamRefusal::HighBitDepth);
  char note[256];
  decoder.FormatNote(note, sizeof note);
  EXPECT_STREQ(note, "not decoded: 10-bit or 12-bit");
  EXPECT_TRUE(DecodeAll(clip->obus).empty());
  // A new session starts with a clean verdict.
  decoder.DestroyBackend();
  Open();
  EXPECT_EQ(decoder.refusal(), StreamRefusal::None);
}

TEST_F(Dav1dTest, close_releases_the_planes_and_a_closed_back_end_decodes_nothing) {
  std::optional<Av1Clip> clip = MakeAv1Clip({96, 64, 2, 2, "rav1e"});
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  Open();
  ASSERT_EQ(DecodeAll(clip->obus).size(), 2u);
  EXPECT_NE(decoder.backend->y_plane, nullptr);
  decoder.backend->Close();
  EXPECT_EQ(decoder.backend->y_plane, nullptr);
  decoder.backend->Close();  // twice is harmless
  std::vector<TakenPicture> none;
  for (const Unit& unit : clip->obus) EXPECT_EQ(DecodeUnit(decoder, unit, none), 0);
}

}  // namespace
}  // namespace quorix::video
