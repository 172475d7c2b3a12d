// A failing NVIDIA decoder hands over to the software H.264 decoder: the fake NVDEC either
// cannot open or stops mapping pictures after a number of them, and the pictures go on from
// OpenH264, each one ffmpeg's decode of its frame, with the switch made and reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "av1_clip.h"
#include "decode_harness.h"
#include "nvidia_fixture.h"
#include "video/decode/video_decoder.h"

namespace quorix::video::testing {
namespace {

namespace fake = quorix::fake_nvidia;

// 40 frames at 10 fps: key frames at 0, 10, 20 and 30.
constexpr int kFrames = 40;
constexpr int kKeyInterval = 10;

struct FallbackCase {
  const char* name;
  void (*script)();    // how the fake GPU fails
  int gpu_pictures;    // pictures the GPU delivers before it fails
  int first_software;  // the frame the software decoder starts at (-1: never)
  bool switched;       // the software decoder took over
};

void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

const FallbackCase kCases[] = {
    {"cannot_open_no_context", [] { fake::SetFailure(fake::Failure::ContextCreate, true); }, 0, 0,
     true},
    {"cannot_open_no_parser", [] { fake::SetFailure(fake::Failure::ParserCreate, true); }, 0, 0,
     true},
    // Every map fails: a run of kFallbackRun units without a picture, then the next key frame.
    {"fails_at_the_first_picture", [] { fake::SetFailure(fake::Failure::Map, true); }, 0,
     (VideoDecoder::kFallbackRun + kKeyInterval - 1) / kKeyInterval* kKeyInterval, true},
    {"fails_after_five_pictures", [] { fake::SetFailureAfter(fake::Failure::Map, 5); }, 5,
     (5 + VideoDecoder::kFallbackRun + kKeyInterval - 1) / kKeyInterval* kKeyInterval, true},
    // The baseline: a GPU that works is kept, and nothing is reported.
    {"a_working_gpu_is_kept", [] {}, kFrames, -1, false},
};

class NvidiaFallback : public ::testing::TestWithParam<FallbackCase> {
 protected:
  void SetUp() override {
    fake::Reset();
    fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
  }
  void TearDown() override {
    decoder_.DestroyBackend();
    const fake::Counters counters = fake::GetCounters();
    ExpectNothingAlive(counters);
    ExpectNoMisuse(counters);
    fake::Reset();
  }

  void Choose(const Clip& clip) {
    sps_ = clip.sps;
    pps_ = clip.pps;
    decoder_.kind = DecoderKind::NVDEC;
    decoder_.codec = VideoCodecType::H264;
    std::copy(std::begin(kUuidA), std::end(kUuidA), decoder_.gpu_id.begin());
    decoder_.config.sps = sps_.data();
    decoder_.config.sps_size = sps_.size();
    decoder_.config.pps = pps_.data();
    decoder_.config.pps_size = pps_.size();
  }

  // Decodes the clip's slices through the front as the presentation thread does; for every
  // frame, the picture it gave (empty when none) and whether it came as NV12.
  struct Shown {
    std::vector<std::uint8_t> i420;
    bool nv12 = false;
  };
  std::vector<Shown> Present(const Clip& clip) {
    std::vector<Shown> shown;
    for (const Unit& unit : clip.units) {
      const int type = NalType(unit);
      if (type != 1 && type != 5) continue;
      MediaFrame frame{};
      frame.nal_type = static_cast<std::uint8_t>(type);
      decoder_.Decode(unit.data(), static_cast<std::int32_t>(unit.size()), &frame);
      Shown s;
      if (decoder_.picture_count == 1) {
        s.nv12 = decoder_.pixel_format == PixelFormat::NV12;
        s.i420 = s.nv12 ? ReadNv12AsI420(*decoder_.backend, decoder_.width, decoder_.height)
                        : PackI420(*decoder_.backend, decoder_.width, decoder_.height);
      }
      shown.push_back(std::move(s));
    }
    return shown;
  }

  VideoDecoder decoder_;
  Unit sps_, pps_;
};

TEST_P(NvidiaFallback, pictures_continue_from_the_software_decoder_after_one_switch) {
  const FallbackCase& c = GetParam();
  std::optional<Clip> clip = LoadClip(ClipSpec(176, 144, kFrames, kKeyInterval));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  Choose(*clip);
  c.script();
  ASSERT_TRUE(decoder_.OpenForSession());

  const std::vector<Shown> shown = Present(*clip);
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(kFrames));
  for (int i = 0; i < kFrames; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const bool from_gpu = i < c.gpu_pictures;
    const bool from_software = c.first_software >= 0 && i >= c.first_software;
    if (!from_gpu && !from_software) {
      EXPECT_TRUE(shown[i].i420.empty());
      continue;
    }
    ASSERT_FALSE(shown[i].i420.empty());
    EXPECT_EQ(shown[i].nv12, from_gpu);
    EXPECT_TRUE(shown[i].i420 == clip->expected[static_cast<std::size_t>(i)]);
  }

  EXPECT_EQ(decoder_.fallback_count(), c.switched ? 1 : 0);
  char note[256];
  decoder_.FormatNote(note, sizeof note);
  EXPECT_STREQ(note, c.switched ? "OpenH264 after NVDEC_H264 failed" : "");
  EXPECT_EQ(decoder_.fallen_back_from(), c.switched ? DecoderKind::NVDEC : DecoderKind::None);
  if (!c.switched) return;

  // The next session of the same choice (a reconnection) goes straight to the software decoder:
  // the GPU is not tried again, the switch is not made or counted again, and it stays reported.
  const int parsers_made = fake::GetCounters().sequence_callbacks;
  decoder_.DestroyBackend();
  fake::Reset();
  fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
  ASSERT_TRUE(decoder_.OpenForSession());
  const std::vector<Shown> again = Present(*clip);
  EXPECT_FALSE(again[0].i420.empty());
  EXPECT_FALSE(again[0].nv12);
  EXPECT_EQ(fake::GetCounters().parsers_alive, 0);
  EXPECT_EQ(fake::GetCounters().sequence_callbacks, 0) << "before: " << parsers_made;
  EXPECT_EQ(decoder_.fallback_count(), 1);
  EXPECT_EQ(decoder_.fallen_back_from(), DecoderKind::NVDEC);

  // Once another decoder was chosen in between, the GPU choice is tried afresh: it works again
  // and nothing is reported.
  decoder_.kind = DecoderKind::OpenH264;
  ASSERT_TRUE(decoder_.OpenForSession());
  EXPECT_EQ(decoder_.fallen_back_from(), DecoderKind::None);
  decoder_.kind = DecoderKind::NVDEC;
  ASSERT_TRUE(decoder_.OpenForSession());
  const std::vector<Shown> fresh = Present(*clip);
  EXPECT_TRUE(fresh[0].nv12);
  EXPECT_EQ(decoder_.fallen_back_from(), DecoderKind::None);
  EXPECT_EQ(decoder_.fallback_count(), 1);
}

#if defined(QUORIX_HAVE_DAV1D) && !defined(_WIN32)
// AV1 has its own software decoder: an NVDEC_AV1 choice that cannot open plays through dav1d,
// every picture ffmpeg's decode of its frame. (Under Wine, where ffmpeg cannot run, the AV1 clips
// are made on the host for the dav1d tests only.)
TEST(NvidiaAv1Fallback, a_gpu_that_cannot_open_leaves_av1_to_the_software_decoder) {
  fake::Reset();
  fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
  fake::SetFailure(fake::Failure::ContextCreate, true);
  const Av1ClipSpec spec{96, 64, 6, 3, "rav1e"};
  std::optional<Av1Clip> clip = MakeAv1Clip(spec);
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_GE(clip->obus.size(), 2u);
  VideoDecoder decoder;
  decoder.kind = DecoderKind::NVDEC;
  decoder.codec = VideoCodecType::AV1;
  std::copy(std::begin(kUuidA), std::end(kUuidA), decoder.gpu_id.begin());
  decoder.config.av1_sequence_header = clip->obus[1].data();
  decoder.config.av1_sequence_header_size = clip->obus[1].size();
  ASSERT_TRUE(decoder.OpenForSession());
  std::vector<TakenPicture> pictures;
  for (const Unit& obu : clip->obus) {
    MediaFrame frame{};
    frame.obu_type = static_cast<std::uint8_t>(ObuType(obu));
    decoder.Decode(obu.data(), static_cast<std::int32_t>(obu.size()), &frame);
    if (decoder.picture_count == 1) {
      pictures.push_back({decoder.width, decoder.height, decoder.pixel_format,
                          PackI420(*decoder.backend, decoder.width, decoder.height)});
    }
  }
  const std::size_t bytes = I420Bytes(spec.width, spec.height);
  ASSERT_EQ(pictures.size(), static_cast<std::size_t>(spec.frames));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].format, PixelFormat::I420);
    EXPECT_TRUE(std::equal(pictures[i].i420.begin(), pictures[i].i420.end(),
                           clip->reference.begin() + static_cast<std::ptrdiff_t>(i * bytes)))
        << "picture " << i;
  }
  char note[256];
  decoder.FormatNote(note, sizeof note);
  EXPECT_STREQ(note, "DAV1D_AV1 after NVDEC_AV1 failed");
  EXPECT_EQ(decoder.fallback_count(), 1);
  decoder.DestroyBackend();
  ExpectNothingAlive(fake::GetCounters());
  fake::Reset();
}
#endif

INSTANTIATE_TEST_SUITE_P(Failures, NvidiaFallback, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FallbackCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quorix::video::testing
