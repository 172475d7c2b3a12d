// The NVIDIA back-end's failure paths: an open that fails leaves a closed back-end and nothing
// held in the runtimes; a stream the GPU or the presentation cannot take gives no picture, no
// crash and no copy outside the buffers.
#include "video/decode/nvdec/nvidia_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>

#include "nvidia_fixture.h"

namespace quorix::video::testing {
namespace {

namespace fake = quorix::fake_nvidia;

// ---- opening -------------------------------------------------------------------------------

struct OpenCase {
  const char* name;
  // Runs after SetUp has added GPU A and chosen its UUID, and just before the open, so it can undo
  // either of them.
  std::function<void(VideoDecoder&)> arrange;  // scripts the machine or the front
  VideoCodecType codec = VideoCodecType::H264;
  // False passes null for both the SPS and the PPS, leaving the codec configuration at its
  // defaults.
  bool parameter_sets = true;
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

// NvidiaTest supplies the front and the fake machine; the second base only adds GetParam, so the
// same fixture also serves the plain TEST_F tests below.
class NvidiaOpenFailure : public NvidiaTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(NvidiaOpenFailure, fails_init_and_leaves_nothing_open) {
  const OpenCase& c = GetParam();
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 2));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  c.arrange(decoder);
  EXPECT_FALSE(OpenOnNetworkThread(c.codec, c.parameter_sets ? &clip->sps : nullptr,
                                   c.parameter_sets ? &clip->pps : nullptr));
  // The failed back-end stays with the front, closed: nothing of it lives in the runtimes.
  ASSERT_NE(decoder.backend, nullptr);
  const fake::Counters counters = fake::GetCounters();
  EXPECT_EQ(counters.contexts_alive, 0);
  EXPECT_EQ(counters.locks_alive, 0);
  EXPECT_EQ(counters.parsers_alive, 0);
  EXPECT_EQ(fake::LastParserInfo().packet_flags.size(), 0u) << "nothing parsed after a failure";
  CloseAndExpectEverythingReleased();
}

// Switches a failure on until the next fake::Reset, which TearDown performs.
void FailCall(fake::Failure which) { fake::SetFailure(which, true); }

// The cases follow the steps of an open: finding the device, initialising the driver, then
// creating the context, its lock and the parser. The last two give valid hardware but a
// configuration that cannot be opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, NvidiaOpenFailure,
    ::testing::Values(
        OpenCase{"no_device_has_the_chosen_uuid",
                 [](VideoDecoder& d) { std::fill(d.gpu_id.begin(), d.gpu_id.begin() + 16, 0x77); }},
        OpenCase{"uuid_matches_only_beyond_its_16_bytes",
                 [](VideoDecoder& d) {
                   // Flipping one bit makes the first 16 bytes differ from GPU A's UUID. The byte
                   // written at index 16 lies past the UUID and must not count towards a match.
                   d.gpu_id[0] ^= 1;
                   d.gpu_id[16] = kUuidA[0];
                 }},
        // A machine whose device reports an all-zero UUID still never matches "no GPU chosen".
        OpenCase{"no_gpu_chosen",
                 [](VideoDecoder& d) {
                   // Added beside GPU A, which SetUp has already registered.
                   fake::AddDevice(MakeDevice({}, "Zero UUID"));
                   d.gpu_id.fill(0);
                 }},
        OpenCase{"no_devices", [](VideoDecoder&) { fake::Reset(); }},
        OpenCase{"driver_initialisation_fails",
                 [](VideoDecoder&) { FailCall(fake::Failure::Init); }},
        OpenCase{"device_count_fails", [](VideoDecoder&) { FailCall(fake::Failure::DeviceCount); }},
        OpenCase{"context_creation_fails",
                 [](VideoDecoder&) { FailCall(fake::Failure::ContextCreate); }},
        OpenCase{"context_lock_creation_fails",
                 [](VideoDecoder&) { FailCall(fake::Failure::LockCreate); }},
        OpenCase{"parser_creation_fails",
                 [](VideoDecoder&) { FailCall(fake::Failure::ParserCreate); }},
        OpenCase{"no_codec_chosen", [](VideoDecoder&) {}, VideoCodecType::None},
        OpenCase{"h264_without_parameter_sets", [](VideoDecoder&) {}, VideoCodecType::H264, false}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

TEST_F(NvidiaTest, the_device_is_found_by_uuid_among_several) {
  fake::Reset();
  // GPU B is registered first, so the chosen UUID belongs to the second device and the search has
  // to go past the first.
  fake::AddDevice(MakeDevice(kUuidB, "Fake GPU B"));
  fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 3));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  // One picture for each of the clip's three frames, including those the decoder still held back
  // when later units arrived.
  EXPECT_EQ(DecodeOnPresentationThread(clip->units).size(), 3u);
  CloseAndExpectEverythingReleased();
}

// ---- streams that give no picture ---------------------------------------------------------

struct RefusalCase {
  const char* name;
  // Applied before the device is added to the machine, on top of MakeDevice's defaults.
  std::function<void(fake::Device&)> device;  // scripts the GPU
  std::function<void()> machine;              // scripts the rest
  int create_calls;   // cuvidCreateDecoder calls: 0 when the back-end refuses before creating
  bool decoder_made;  // the refusal comes after the decoder exists
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Unlike the open failures, these cases open successfully and are refused once the stream is being
// decoded.
class NvidiaRefusal : public NvidiaTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(NvidiaRefusal, gives_no_picture_and_no_misuse) {
  const RefusalCase& c = GetParam();
  // Removes the GPU that SetUp added. Otherwise an unaltered device with the same UUID would stand
  // beside the scripted one.
  fake::Reset();
  fake::Device device = MakeDevice(kUuidA, "Fake GPU A");
  c.device(device);
  fake::AddDevice(device);
  c.machine();
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 4));  // 11 x 9 = 99 macroblocks
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  // The open has to succeed here; a failure at this point would hide the refusal that the case is
  // about.
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  const std::vector<Taken> taken = DecodeOnPresentationThread(clip->units);
  EXPECT_TRUE(taken.empty());
  const fake::Counters counters = fake::GetCounters();
  // Calls count attempts and decoders_created counts successes. When creation itself fails they
  // are 1 and 0; when the host buffer or the mapping fails they are 1 and 1, and the decoder made
  // must still be released on close.
  EXPECT_EQ(counters.decoder_create_calls, c.create_calls);
  EXPECT_EQ(counters.decoders_created, c.decoder_made ? 1 : 0);
  CloseAndExpectEverythingReleased();
}

// Does nothing, but has to exist: calling an empty std::function throws std::bad_function_call.
void Nothing() {}
void KeepDevice(fake::Device&) {}

// Each limit is set just below what the 176 x 144 clip needs: width 160, height 128, or 98
// macroblocks against 99. The format cases instead let the GPU support the stream, so that the
// refusal comes from the surface format it would be decoded to.
INSTANTIATE_TEST_SUITE_P(
    Cases, NvidiaRefusal,
    ::testing::Values(
        RefusalCase{"codec_unsupported", [](fake::Device& d) { d.h264 = false; }, Nothing, 0,
                    false},
        RefusalCase{"wider_than_the_maximum", [](fake::Device& d) { d.max_width = 160; }, Nothing,
                    0, false},
        RefusalCase{"taller_than_the_maximum", [](fake::Device& d) { d.max_height = 128; }, Nothing,
                    0, false},
        RefusalCase{"more_macroblocks_than_the_maximum",
                    [](fake::Device& d) { d.max_mb_count = 98; }, Nothing, 0, false},
        RefusalCase{"ten_bit_4_2_0_would_be_p016",
                    [](fake::Device& d) {
                      // Bits 0 and 2 are set; bit 2 corresponds to the depth of 2 above 8 bits
                      // that OverrideFormat gives the stream.
                      d.depth_mask = 0x5;
                      // Bits 0 and 1 offer NV12 and P016. NV12 being on offer does not save the
                      // stream, because P016 is the format that suits its depth.
                      d.output_mask = 0x3;
                    },
                    [] { fake::OverrideFormat(1, 2); }, 0, false},
        RefusalCase{"eight_bit_4_4_4_would_be_yuv444",
                    [](fake::Device& d) {
                      // Bits 1 and 3 are set, covering 4:2:0 and the chroma value 3 that
                      // OverrideFormat gives the stream.
                      d.chroma_mask = 0xA;
                      // Bits 0 and 2 offer NV12 and 8-bit YUV444, and the latter suits the stream.
                      d.output_mask = 0x5;
                    },
                    [] { fake::OverrideFormat(3, 0); }, 0, false},
        RefusalCase{"ten_bit_4_4_4_would_be_yuv444_16bit",
                    [](fake::Device& d) {
                      d.chroma_mask = 0xA;
                      d.depth_mask = 0x5;
                      // All four formats are offered, so the 16-bit YUV444 one is available to a
                      // ten-bit 4:4:4 stream.
                      d.output_mask = 0xF;
                    },
                    [] { fake::OverrideFormat(3, 2); }, 0, false},
        // 200 pixels shown out of a 176-pixel coded surface: the copy would read past each row.
        RefusalCase{"display_area_beyond_the_coded_surface", KeepDevice,
                    [] { fake::SetDisplayWidth(200); }, 0, false},
        RefusalCase{"decoder_creation_fails", KeepDevice,
                    [] { fake::SetFailure(fake::Failure::DecoderCreate, true); }, 1, false},
        RefusalCase{"host_buffer_allocation_fails", KeepDevice,
                    [] { fake::SetFailure(fake::Failure::HostAlloc, true); }, 1, true},
        RefusalCase{"mapping_fails", KeepDevice, [] { fake::SetFailure(fake::Failure::Map, true); },
                    1, true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(NvidiaTest, a_ten_bit_stream_whose_gpu_outputs_only_nv12_is_decoded_to_nv12) {
  // The caps offer no P016, so the first format they offer is taken: 8-bit NV12 surfaces, which
  // the presentation can show (the fake's pictures stay 8-bit).
  fake::Reset();
  fake::Device device = MakeDevice(kUuidA, "Fake GPU A");
  device.depth_mask = 0x5;
  // Only bit 0 is set. This is the one difference from the refused P016 case above, whose mask is
  // 0x3.
  device.output_mask = 0x1;
  fake::AddDevice(device);
  fake::OverrideFormat(1, 2);
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, 3));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(OpenOnNetworkThread(VideoCodecType::H264, &clip->sps, &clip->pps));
  const std::vector<Taken> taken = DecodeOnPresentationThread(clip->units);
  ASSERT_EQ(taken.size(), 3u);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole pictures.
  for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_TRUE(taken[i].i420 == clip->expected[i]);
  EXPECT_EQ(fake::LastCreateInfo().output_format, 0);
  // The decoder is still created for the stream's own depth, 8 + 2 = 10 bits; only the output
  // surface is 8-bit.
  EXPECT_EQ(fake::LastCreateInfo().bit_depth_minus8, 2u);
  CloseAndExpectEverythingReleased();
}

// Works on a bare back-end without a front, so Close runs with nothing yet created. The misuse
// counters would show a null or stale handle passed to the fake runtime.
TEST(NvidiaDecoderObject, close_is_safe_before_init_and_twice) {
  fake::Reset();
  NvidiaDecoder backend;
  EXPECT_TRUE(backend.loaded);
  backend.Close();
  backend.Close();
  ExpectNoMisuse(fake::GetCounters());
}

}  // namespace
}  // namespace quorix::video::testing
