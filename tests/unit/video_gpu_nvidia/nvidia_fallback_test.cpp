// A failing NVIDIA decoder hands over to the software H.264 decoder: the fake NVDEC either
// cannot open or stops mapping pictures after a number of them, and the pictures go on from
// OpenH264, each one ffmpeg's decode of its frame, with the switch made and reported once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "../video_present/render_fakes.h"
#include "decode_harness.h"
#include "nvidia_fixture.h"
#include "video/decode/video_decoder.h"
#include "video/present/video_render.h"

namespace quorix::video::testing {
namespace {

namespace fake = quorix::fake_nvidia;

// 40 frames at 10 fps: key frames at 0, 10, 20 and 30.
constexpr int kFrames = 40;
constexpr int kKeyInterval = 10;

struct FallbackCase {
  const char* name;
  void (*script)();        // how the fake GPU fails
  int gpu_pictures;        // pictures the GPU delivers before it fails
  int first_software;      // the frame the software decoder starts at (-1: never)
  bool switched;           // the software decoder took over
};

void PrintTo(const FallbackCase& c, std::ostream* out) { *out << c.name; }

const FallbackCase kCases[] = {
    {"cannot_open_no_context", [] { fake::SetFailure(fake::Failure::ContextCreate, true); }, 0, 0,
     true},
    {"cannot_open_no_parser", [] { fake::SetFailure(fake::Failure::ParserCreate, true); }, 0, 0,
     true},
    // Every map fails: a run of kFallbackRun units without a picture, then the next key frame.
    {"fails_at_the_first_picture", [] { fake::SetFailure(fake::Failure::Map, true); }, 0,
     (VideoDecoder::kFallbackRun + kKeyInterval - 1) / kKeyInterval * kKeyInterval, true},
    {"fails_after_five_pictures", [] { fake::SetFailureAfter(fake::Failure::Map, 5); }, 5,
     (5 + VideoDecoder::kFallbackRun + kKeyInterval - 1) / kKeyInterval * kKeyInterval, true},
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

INSTANTIATE_TEST_SUITE_P(
    Failures, NvidiaFallback, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix::video::testing
