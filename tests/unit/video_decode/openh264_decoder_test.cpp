// The OpenH264 back-end, through the decoder front, on clips that libx264 encodes at test time;
// every picture is compared byte for byte with ffmpeg's own decode of the same stream (B-pictures,
// which the library rounds otherwise, within half a level).
#include "video/decode/openh264/openh264_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "decode_harness.h"
#include "h264_clip.h"
#include "video/decode/video_decoder.h"

namespace quorix::video {
namespace {

using testing::ClipSpec;
using testing::DecodeUnit;
using testing::H264Clip;
using testing::I420Bytes;
using testing::MakeH264Clip;
using testing::NalType;
using testing::SplitAnnexB;
using testing::TakenPicture;
using Unit = std::vector<std::uint8_t>;

// How the units reach Decode.
enum class Feed {
  SlicesOnly,  // as the presentation thread does: parameter sets only through the configuration
  EveryUnit,   // every NAL unit, so in-band parameter sets (a size change) reach the decoder
};

struct StreamCase {
  const char* name;
  std::vector<ClipSpec> parts;  // concatenated Annex B streams
  Feed feed;
};

void PrintTo(const StreamCase& stream_case, std::ostream* out) { *out << stream_case.name; }

// One expected picture: its size and its bytes from ffmpeg.
struct ExpectedPicture {
  int width;
  int height;
  Unit i420;
};

struct PreparedStream {
  std::vector<Unit> units;
  std::vector<ExpectedPicture> expected;
};

// Builds the concatenated stream and the per-picture reference. ffmpeg's decode of a stream
// whose size changes would be rescaled to the first size, so each part is referenced alone.
bool Prepare(const std::vector<ClipSpec>& parts, PreparedStream& out) {
  for (const ClipSpec& spec : parts) {
    std::optional<H264Clip> clip = MakeH264Clip(spec);
    if (!clip) return false;
    EXPECT_FALSE(clip->stream.empty())
        << "ffmpeg could not make " << spec.width << "x" << spec.height;
    const std::size_t picture_bytes = I420Bytes(spec.width, spec.height);
    EXPECT_EQ(clip->reference.size(), picture_bytes * spec.frames);
    for (std::size_t at = 0; at + picture_bytes <= clip->reference.size(); at += picture_bytes) {
      out.expected.push_back(
          {spec.width, spec.height,
           Unit(clip->reference.begin() + static_cast<std::ptrdiff_t>(at),
                clip->reference.begin() + static_cast<std::ptrdiff_t>(at + picture_bytes))});
    }
    for (Unit& unit : SplitAnnexB(clip->stream)) out.units.push_back(std::move(unit));
  }
  return true;
}

// The session's configuration: the first SPS and PPS of the stream.
void ConfigureFromStream(VideoDecoder& decoder, const std::vector<Unit>& units) {
  for (const Unit& unit : units) {
    if (NalType(unit) == 7 && decoder.config.sps == nullptr) {
      decoder.config.sps = unit.data();
      decoder.config.sps_size = unit.size();
    }
    if (NalType(unit) == 8 && decoder.config.pps == nullptr) {
      decoder.config.pps = unit.data();
      decoder.config.pps_size = unit.size();
    }
  }
}

void OpenSoftwareDecoder(VideoDecoder& decoder) {
  decoder.kind = DecoderKind::OpenH264;
  decoder.codec = VideoCodecType::H264;
  ASSERT_TRUE(decoder.CreateBackend());
  ASSERT_NE(decoder.backend, nullptr);
}

void ExpectPicturesMatch(const std::vector<TakenPicture>& taken,
                         const std::vector<ExpectedPicture>& expected) {
  ASSERT_EQ(taken.size(), expected.size());
  for (std::size_t k = 0; k < taken.size(); ++k) {
    SCOPED_TRACE("picture " + std::to_string(k));
    EXPECT_EQ(taken[k].format, PixelFormat::I420);
    ASSERT_EQ(taken[k].width, expected[k].width);
    ASSERT_EQ(taken[k].height, expected[k].height);
    EXPECT_TRUE(taken[k].i420 == expected[k].i420) << "planes differ from ffmpeg's decode";
  }
}

class OpenH264StreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(OpenH264StreamTest, every_picture_equals_ffmpegs_decode_and_carries_its_own_size) {
  PreparedStream stream;
  if (!Prepare(GetParam().parts, stream)) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_FALSE(stream.units.empty());

  VideoDecoder decoder;
  ConfigureFromStream(decoder, stream.units);
  OpenSoftwareDecoder(decoder);

  std::vector<TakenPicture> taken;
  for (const Unit& unit : stream.units) {
    const int type = NalType(unit);
    const bool slice = type == 1 || type == 5;
    if (GetParam().feed == Feed::SlicesOnly && !slice) continue;
    const int count = DecodeUnit(decoder, unit, taken);
    // One slice per picture and no delay: every slice completes exactly one picture, and
    // nothing else completes one.
    EXPECT_EQ(count, slice ? 1 : 0) << "unit of type " << type;
  }
  ExpectPicturesMatch(taken, stream.expected);
  EXPECT_GE(decoder.backend->y_stride, decoder.width);
  EXPECT_GE(decoder.backend->uv_stride, ChromaWidth(decoder.width));
}

INSTANTIATE_TEST_SUITE_P(
    Clips, OpenH264StreamTest,
    ::testing::Values(
        StreamCase{"qvga_every_unit", {{320, 240, 20, 10}}, Feed::EveryUnit},
        StreamCase{"qcif_slices_only", {{176, 144, 15, 5}}, Feed::SlicesOnly},
        // Not a whole number of macroblocks either way: the SPS crops 14 columns and 14 rows.
        StreamCase{"cropped_178x146", {{178, 146, 12, 6}}, Feed::SlicesOnly},
        // The size shrinks, then grows: the reported size must follow the planes both ways.
        StreamCase{"shrinks_mid_stream", {{320, 240, 10, 5}, {176, 144, 10, 5}}, Feed::EveryUnit},
        StreamCase{"grows_mid_stream",
                   {{178, 146, 6, 3}, {320, 240, 6, 3}, {176, 144, 3, 3}},
                   Feed::EveryUnit}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A clip with B-frames (three, in a pyramid) and the software decoder opened on its parameter
// sets; false when ffmpeg is not installed.
bool OpenOnBFrameClip(PreparedStream& stream, VideoDecoder& decoder) {
  if (!Prepare({{160, 96, 12, 6, "high", "bframes=3:b-pyramid=normal"}}, stream)) return false;
  ConfigureFromStream(decoder, stream.units);
  OpenSoftwareDecoder(decoder);
  return true;
}

// B-frames: the library hands pictures on in display order, some units after the unit that
// brought them, and holds the last ones back until the stream ends; Drain takes them out. Every
// frame comes out once, in ffmpeg's order.
TEST(OpenH264Reordering, held_back_pictures_come_out_in_display_order_and_drain_at_the_end) {
  PreparedStream stream;
  VideoDecoder decoder;
  if (!OpenOnBFrameClip(stream, decoder)) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<TakenPicture> taken;
  for (const Unit& unit : stream.units) DecodeUnit(decoder, unit, taken);
  const std::size_t before_drain = taken.size();
  EXPECT_LT(before_drain, stream.expected.size()) << "the clip has no picture held back";
  while (decoder.Drain()) {
    taken.push_back({decoder.width, decoder.height, decoder.pixel_format,
                     testing::PackI420(*decoder.backend, decoder.width, decoder.height)});
  }
  // The library's B-pictures are not bit-exact with ffmpeg's (about 0.1 of a level apart on
  // average), so each is matched by its mean difference: the right picture is within half a
  // level, the frame before it (the pattern moves) several levels away.
  ASSERT_EQ(taken.size(), stream.expected.size());
  for (std::size_t k = 0; k < taken.size(); ++k) {
    ASSERT_EQ(taken[k].i420.size(), stream.expected[k].i420.size());
    const auto mean_difference = [&](const Unit& other) {
      double total = 0;
      for (std::size_t i = 0; i < other.size(); ++i)
        total += std::abs(static_cast<int>(taken[k].i420[i]) - static_cast<int>(other[i]));
      return total / static_cast<double>(other.size());
    };
    SCOPED_TRACE("picture " + std::to_string(k));
    EXPECT_EQ(taken[k].width, stream.expected[k].width);
    EXPECT_LT(mean_difference(stream.expected[k].i420), 0.5);
    if (k > 0) EXPECT_GT(mean_difference(stream.expected[k - 1].i420), 2.0);
  }
  EXPECT_FALSE(decoder.Drain()) << "nothing is left once drained";
}

// Each picture comes out with the timestamp of the slice it was decoded from, however many units
// later the library hands it on (drained ones included): a sender stamps presentation times,
// which go back and forth in decoding order.
TEST(OpenH264Reordering, every_picture_carries_the_timestamp_of_its_own_unit) {
  PreparedStream stream;
  VideoDecoder decoder;
  if (!OpenOnBFrameClip(stream, decoder)) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<std::uint32_t> out;
  std::size_t slices = 0;
  for (Unit& unit : stream.units) {
    if (NalType(unit) != 1 && NalType(unit) != 5) continue;
    MediaFrame frame;
    frame.rtp_timestamp = testing::SliceStamp(slices++);
    decoder.Decode(unit.data(), static_cast<std::int32_t>(unit.size()), &frame);
    if (decoder.picture_count == 1) out.push_back(decoder.backend->picture_timestamp);
  }
  while (decoder.Drain()) out.push_back(decoder.backend->picture_timestamp);
  EXPECT_EQ(testing::CheckSliceStamps(out, slices, true), "");
}

Unit RandomBytes(std::size_t count, unsigned seed, Unit prefix = {}) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Unit out = std::move(prefix);
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::uint8_t>(byte(generator)));
  return out;
}

TEST(OpenH264Config, parameter_sets_the_library_rejects_do_not_fail_opening) {
  PreparedStream stream;
  if (!Prepare({{176, 144, 5, 5}}, stream)) GTEST_SKIP() << "ffmpeg is not installed";
  const Unit noise_sps = RandomBytes(40, 9, {0, 0, 0, 1, 0x67});
  const Unit noise_pps = RandomBytes(12, 10, {0, 0, 0, 1, 0x68});
  const Unit too_short = {0, 0, 0};

  struct ConfigCase {
    const char* name;
    CodecConfig config;
  };
  const ConfigCase cases[] = {
      {"none", CodecConfig{}},
      {"noise", CodecConfig{nullptr, 0, noise_sps.data(), noise_sps.size(), noise_pps.data(),
                            noise_pps.size()}},
      {"cut_start_codes", CodecConfig{nullptr, 0, too_short.data(), too_short.size(),
                                      too_short.data(), too_short.size()}},
      // Sizes whose low 32 bits are 0: nothing is fed.
      {"sizes_above_32_bits",
       CodecConfig{nullptr, 0, noise_sps.data(), 1ull << 32, noise_pps.data(), 1ull << 32}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    VideoDecoder decoder;
    decoder.config = c.config;
    OpenSoftwareDecoder(decoder);
    std::vector<TakenPicture> taken;
    for (const Unit& unit : stream.units) {
      if (NalType(unit) == 1 || NalType(unit) == 5) DecodeUnit(decoder, unit, taken);
    }
    EXPECT_TRUE(taken.empty()) << "pictures without a valid parameter set";
    // Valid parameter sets arriving later start the pictures at the next key frame.
    for (const Unit& unit : stream.units) DecodeUnit(decoder, unit, taken);
    ExpectPicturesMatch(taken, stream.expected);
  }
}

// Units the reception could hand over from a damaged stream. None may produce a picture or
// disturb the decoding of the valid stream that follows.
struct BadUnitCase {
  const char* name;
  Unit bytes;
};

std::vector<BadUnitCase> BadUnits() {
  return {
      {"start_code_only", {0, 0, 0, 1}},
      {"zeros", Unit(64, 0x00)},
      {"ones", Unit(64, 0xFF)},
      {"random_without_start_code", RandomBytes(300, 1)},
      {"random_behind_start_code", RandomBytes(300, 2, {0, 0, 0, 1})},
      {"idr_header_then_noise", RandomBytes(300, 3, {0, 0, 0, 1, 0x65})},
      {"non_idr_header_then_noise", RandomBytes(300, 4, {0, 0, 0, 1, 0x41})},
      {"many_start_codes", {0, 0, 0, 1, 0x65, 0, 0, 1, 0x41, 0, 0, 0, 1, 0x65, 0x88}},
  };
}

// The software decoder opened on a 10-picture 176x144 clip, with the clip's units and ffmpeg's
// decode of them; skipped where ffmpeg cannot make the clip.
class OpenH264BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Prepare({{176, 144, 10, 5}}, stream_)) GTEST_SKIP() << "ffmpeg is not installed";
    ConfigureFromStream(decoder_, stream_.units);
    OpenSoftwareDecoder(decoder_);
  }

  PreparedStream stream_;
  VideoDecoder decoder_;  // its configuration points into stream_.units
};

TEST_F(OpenH264BadInput, damaged_units_give_no_picture_and_leave_decoding_intact) {
  std::vector<TakenPicture> taken;
  for (const BadUnitCase& bad : BadUnits()) {
    EXPECT_EQ(DecodeUnit(decoder_, bad.bytes, taken), 0) << bad.name;
  }
  // Empty and absent input: nothing reaches the library, and the submission is still noted.
  decoder_.picture_count = 7;
  decoder_.backend->Decode(nullptr, 100, nullptr);
  EXPECT_EQ(decoder_.picture_count, 0);
  const std::uint8_t byte = 0;
  decoder_.backend->Decode(&byte, 0, nullptr);
  decoder_.backend->Decode(&byte, -5, nullptr);
  EXPECT_EQ(decoder_.picture_count, 0);
  EXPECT_TRUE(taken.empty());

  // The stream from its first key frame decodes exactly as before the damage.
  for (const Unit& unit : stream_.units) DecodeUnit(decoder_, unit, taken);
  ExpectPicturesMatch(taken, stream_.expected);
}

TEST_F(OpenH264BadInput, a_cut_off_key_frame_yields_no_picture_until_the_next_key_frame) {
  // Halve the first IDR slice, and cut each slice after it to its first 12 bytes, up to the
  // second IDR: with no intact reference, nothing of the first group may come out.
  std::vector<TakenPicture> taken;
  int idr_seen = 0;
  std::size_t first_intact = 0;
  for (std::size_t i = 0; i < stream_.units.size(); ++i) {
    const Unit& unit = stream_.units[i];
    const int type = NalType(unit);
    if (type == 5) ++idr_seen;
    if (idr_seen >= 2) {
      first_intact = i;
      break;
    }
    if (type == 5) {
      const Unit half(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(unit.size() / 2));
      EXPECT_EQ(DecodeUnit(decoder_, half, taken), 0) << "half an IDR slice";
    } else if (type == 1 && unit.size() > 12) {
      DecodeUnit(decoder_, Unit(unit.begin(), unit.begin() + 12), taken);
    }
  }
  ASSERT_GT(first_intact, 0u);
  EXPECT_TRUE(taken.empty()) << "a picture came out of a group without an intact reference";
  taken.clear();

  for (std::size_t i = first_intact; i < stream_.units.size(); ++i) {
    DecodeUnit(decoder_, stream_.units[i], taken);
  }
  const std::vector<ExpectedPicture> second_group(stream_.expected.begin() + 5,
                                                  stream_.expected.end());
  ExpectPicturesMatch(taken, second_group);
}

}  // namespace
}  // namespace quorix::video
