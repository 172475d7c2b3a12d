// The NVIDIA back-end through the decoder front on clips that libx264 encodes at test time. The
// fake NVDEC decodes them with OpenH264 into NV12 surfaces at the hardware's pitch; every picture
// the presentation would take is compared byte for byte with ffmpeg's own decode.
#include "video/decode/nvdec/nvidia_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "nvidia_fixture.h"

namespace quorix::video::testing {
namespace {

namespace fake = quorix::fake_nvidia;

struct PictureCase {
  const char* name;
  ClipSpec clip;
  int display_left = 0;  // display area origin the parser reports (even)
  int display_top = 0;
  int display_width = 0;   // 0: the picture's own width
  bool fields = false;     // every picture as a pair of field decodes
  int display_height = 0;  // 0: the picture's own height
};

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

class NvidiaPictures : public NvidiaTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(NvidiaPictures, every_unit_yields_ffmpegs_picture_in_the_nv12_hand_off) {
  const PictureCase& c = GetParam();
  std::optional<Clip> clip = LoadClip(c.clip);
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  fake::SetDisplayOffset(c.display_left, c.display_top);
  fake::SetDisplayWidth(c.display_width);
  fake::SetDisplayHeight(c.display_height);
  fake::SetFieldPictures(c.fields);

  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  const std::vector<Taken> taken = DecodeOnPresentationThread(clip->units);

  const int shown_width = c.display_width > 0 ? c.display_width : clip->width;
  const int shown_height = c.display_height > 0 ? c.display_height : clip->height;
  ASSERT_EQ(taken.size(), clip->expected.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(taken[i].format, PixelFormat::NV12);
    EXPECT_EQ(taken[i].width, shown_width);
    EXPECT_EQ(taken[i].height, shown_height);
    // The chroma plane follows the luma rows at the hand-off's pitch, not at the display width.
    EXPECT_EQ(taken[i].uv_offset,
              static_cast<std::ptrdiff_t>(Nv12Pitch(shown_width)) * shown_height);
    const std::vector<std::uint8_t> expected =
        Crop(clip->expected[i], clip->width, clip->height, shown_width, shown_height);
    EXPECT_TRUE(taken[i].i420 == expected) << "differs from ffmpeg's decode";
  }
  const fake::Counters counters = fake::GetCounters();
  EXPECT_EQ(counters.decoders_created, 1);
  EXPECT_EQ(counters.sequence_callbacks, 1);
  EXPECT_EQ(counters.maps, static_cast<int>(clip->expected.size()))
      << "a field pair is mapped once, after its second field";
  EXPECT_EQ(counters.host_blocks_alive, 1) << "the host buffer is allocated once";
  CloseAndExpectEverythingReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Clips, NvidiaPictures,
    ::testing::Values(
        PictureCase{"qvga", ClipSpec(320, 240, 12)},
        // 202 x 122 is cropped out of 208 x 128 coded pixels; the surface pitch is 256 bytes.
        PictureCase{"cropped_size_repacked_from_the_surface_pitch", ClipSpec(202, 122, 8)},
        PictureCase{"qcif_three_key_frames", ClipSpec(176, 144, 15, 5)},
        PictureCase{"display_area_inside_the_coded_surface", ClipSpec(176, 144, 6), 32, 16},
        // An odd display width: rows of width + 1 bytes, the last chroma pair kept.
        PictureCase{"odd_display_width", ClipSpec(176, 144, 6), 0, 0, 175},
        PictureCase{"field_pairs_hand_on_after_the_second_field", ClipSpec(176, 144, 6), 0, 0, 0,
                    true},
        // Odd both ways, as AV1 pictures may be: the last chroma row and column are kept.
        PictureCase{"odd_display_width_and_height", ClipSpec(176, 144, 6), 0, 0, 171, false, 141}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

TEST_F(NvidiaTest, opening_creates_the_parser_and_feeds_both_parameter_sets_as_whole_pictures) {
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 2));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  DecodeOnPresentationThread(clip->units);

  const fake::ParserInfo parser = fake::LastParserInfo();
  EXPECT_EQ(parser.codec, 4);
  EXPECT_EQ(parser.max_decode_surfaces, 0u);
  EXPECT_EQ(parser.clock_rate, 0u);
  EXPECT_EQ(parser.error_threshold, 0u);
  EXPECT_EQ(parser.display_delay, 0u);
  EXPECT_TRUE(parser.display_callback);  // pictures leave in display order, with their timestamps
  EXPECT_EQ(parser.operating_point, 1);
  ASSERT_GE(parser.packet_flags.size(), 3u);
  EXPECT_EQ(parser.packet_flags[0], 0x0Au);  // SPS
  EXPECT_EQ(parser.packet_flags[1], 0x0Au);  // PPS
  for (std::size_t i = 2; i < parser.packet_flags.size(); ++i)
    EXPECT_EQ(parser.packet_flags[i], 0x02u);

  const fake::CreateInfo info = fake::LastCreateInfo();
  EXPECT_EQ(info.width, 176u);
  EXPECT_EQ(info.height, 144u);
  EXPECT_EQ(info.max_width, 176u);
  EXPECT_EQ(info.max_height, 144u);
  EXPECT_EQ(info.target_width, 176u);
  EXPECT_EQ(info.target_height, 144u);
  EXPECT_EQ(info.decode_surfaces, 4u);  // the stream's min_num_decode_surfaces
  EXPECT_EQ(info.output_surfaces, 1u);
  EXPECT_EQ(info.creation_flags, 4u);  // PreferCUVID
  EXPECT_EQ(info.codec, 4);
  EXPECT_EQ(info.chroma_format, 1);
  EXPECT_EQ(info.output_format, 0);  // NV12
  EXPECT_EQ(info.deinterlace, 0);    // weave for a progressive sequence
  EXPECT_TRUE(info.lock_given);
  CloseAndExpectEverythingReleased();
}

TEST_F(NvidiaTest, an_interlaced_sequence_gets_adaptive_deinterlacing) {
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 2));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  fake::SetFieldPictures(true);
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  DecodeOnPresentationThread(clip->units);
  EXPECT_EQ(fake::LastCreateInfo().deinterlace, 2);
  CloseAndExpectEverythingReleased();
}

// The parser displays pictures in display order, each with the timestamp of the packet that
// brought it: B-frames stamped by presentation time come out rising.
TEST_F(NvidiaTest, every_picture_carries_the_timestamp_of_its_own_packet) {
  std::optional<Clip> clip =
      LoadClip(ClipSpec(160, 96, 12, 6, "high", "bframes=3:b-pyramid=normal"));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  std::vector<std::uint32_t> out;
  std::size_t slices = 0;
  for (const Unit& unit : clip->units) {
    if (NalType(unit) != 1 && NalType(unit) != 5) continue;
    MediaFrame frame;
    frame.rtp_timestamp = SliceStamp(slices++);
    decoder.backend->Decode(unit.data(), static_cast<std::int32_t>(unit.size()), &frame);
    if (decoder.picture_count == 1) out.push_back(decoder.backend->picture_timestamp);
  }
  // The last pictures stay in the display queue: the stream has no end here.
  EXPECT_EQ(CheckSliceStamps(out, slices, true, 4), "");
  CloseAndExpectEverythingReleased();
}

TEST_F(NvidiaTest, av1_opens_the_parser_without_feeding_anything) {
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::AV1, nullptr, nullptr));
  const fake::ParserInfo parser = fake::LastParserInfo();
  EXPECT_EQ(parser.codec, 11);
  EXPECT_TRUE(parser.packet_flags.empty());
  CloseAndExpectEverythingReleased();
}

TEST_F(NvidiaTest, error_statuses_print_the_diagnostic_line_and_the_picture_is_still_shown) {
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 8));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  fake::SetDecodeStatus(2, 8);  // cuvidDecodeStatus_Error
  fake::SetDecodeStatus(5, 9);  // cuvidDecodeStatus_Error_Concealed
  fake::SetDecodeStatus(6, 1);  // in progress: not an error
  fake::SetDecodeStatus(7, 0);  // invalid: not an error
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));

  ::testing::internal::CaptureStdout();
  const std::vector<Taken> taken = DecodeOnPresentationThread(clip->units);
  const std::string printed = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(printed, "Decode Error occurred for picture\nDecode Error occurred for picture\n");
  ASSERT_EQ(taken.size(), clip->expected.size());
  for (std::size_t i = 0; i < taken.size(); ++i)
    EXPECT_TRUE(taken[i].i420 == clip->expected[i]) << i;
  CloseAndExpectEverythingReleased();
}

TEST_F(NvidiaTest, a_size_change_mid_stream_replaces_decoder_and_host_buffer) {
  std::optional<Clip> first = LoadClip(ClipSpec(176, 144, 5));
  std::optional<Clip> second = LoadClip(ClipSpec(320, 240, 5));
  if (!first || !second) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<Unit> units = first->units;
  units.insert(units.end(), second->units.begin(), second->units.end());
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &first->sps, &first->pps));
  // The new SPS must reach the parser, so this stream is fed whole.
  const std::vector<Taken> taken = DecodeOnPresentationThread(units, true);

  ASSERT_EQ(taken.size(), 10u);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const Clip& part = i < 5 ? *first : *second;
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(taken[i].width, part.width);
    EXPECT_EQ(taken[i].height, part.height);
    EXPECT_TRUE(taken[i].i420 == part.expected[i % 5]);
  }
  const fake::Counters counters = fake::GetCounters();
  EXPECT_EQ(counters.sequence_callbacks, 2);
  EXPECT_EQ(counters.decoders_created, 2);
  EXPECT_EQ(counters.decoders_alive, 1) << "the first decoder was destroyed";
  EXPECT_EQ(counters.host_blocks_alive, 1) << "the first buffer was freed";
  EXPECT_EQ(fake::LastCreateInfo().width, 320u);
  CloseAndExpectEverythingReleased();
}

TEST_F(NvidiaTest, a_change_to_a_size_beyond_the_maxima_stops_the_pictures_and_frees_all) {
  fake::Reset();
  fake::Device device = MakeDevice(kUuidA, "Small GPU");
  device.max_width = 200;
  device.max_height = 200;
  fake::AddDevice(device);
  std::optional<Clip> first = LoadClip(ClipSpec(176, 144, 4));
  std::optional<Clip> second = LoadClip(ClipSpec(320, 240, 4));
  if (!first || !second) GTEST_SKIP() << "ffmpeg is not installed";
  std::vector<Unit> units = first->units;
  units.insert(units.end(), second->units.begin(), second->units.end());
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &first->sps, &first->pps));
  const std::vector<Taken> taken = DecodeOnPresentationThread(units, true);

  ASSERT_EQ(taken.size(), 4u);
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_TRUE(taken[i].i420 == first->expected[i]);
  const fake::Counters counters = fake::GetCounters();
  EXPECT_EQ(counters.decoders_alive, 0);
  EXPECT_EQ(counters.host_blocks_alive, 0);
  CloseAndExpectEverythingReleased();
}

TEST_F(NvidiaTest, a_repeated_sequence_header_keeps_the_decoder) {
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 20));  // two key frames, SPS repeated
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  const std::vector<Taken> taken = DecodeOnPresentationThread(clip->units, true);
  EXPECT_EQ(taken.size(), 20u);
  const fake::Counters counters = fake::GetCounters();
  EXPECT_GE(counters.sequence_callbacks, 2) << "the fake announces every sequence header";
  EXPECT_EQ(counters.decoders_created, 1);
  CloseAndExpectEverythingReleased();
}

TEST_F(NvidiaTest, a_unit_without_data_yields_nothing_and_resets_the_picture_count) {
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 2));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  ASSERT_EQ(DecodeOnPresentationThread(clip->units).size(), 2u);
  const std::uint8_t junk[] = {0, 0, 0, 1, 0x65};
  decoder.backend->Decode(junk, 0, nullptr);
  EXPECT_EQ(decoder.picture_count, 0);
  decoder.backend->Decode(nullptr, 5, nullptr);
  EXPECT_EQ(decoder.picture_count, 0);
  CloseAndExpectEverythingReleased();
}

}  // namespace
}  // namespace quorix::video::testing
