// The NVIDIA back-end inside the video pipeline: a clip pushed as the reception pushes it is
// decoded through the fake NVDEC on the presentation thread and drawn by the SDL surface into an
// offscreen window, which shows ffmpeg's decode of the clip: the NV12 hand-off, repacked from the
// surface pitch, read by its real consumer.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "../video_present/render_fakes.h"
#include "h264_clip.h"
#include "nvidia_fixture.h"
#include "picture_compare.h"
#include "video/present/sdl/video_surface_sdl.h"
#include "video/present/video_render.h"

namespace quorix::video::testing {
namespace {

namespace fake = quorix::fake_nvidia;

constexpr std::uint32_t kFrameTicks = 9000;  // 10 frames per second

// H.264 on NVDEC, on the fake runtime's GPU A.
DecoderSelection NvdecOnGpuA() {
  DecoderSelection nvdec;
  nvdec.kind = DecoderKind::NVDEC;
  nvdec.codec = VideoCodecType::H264;
  nvdec.has_gpu = true;
  std::copy(std::begin(kUuidA), std::end(kUuidA), nvdec.gpu_id.begin());
  nvdec.gpu_id_size = nvdec.gpu_id.size();
  return nvdec;
}

struct RenderCase {
  const char* name;
  int width, height;  // the clip
  int shown_width;    // the display width the parser reports
};

void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

class NvidiaRender : public ::testing::TestWithParam<RenderCase> {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  }
  void SetUp() override {
    fake::Reset();
    fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("render", 0, 0, GetParam().shown_width, GetParam().height,
                               SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr);
    render_.set_clock(&clock_);
    ASSERT_TRUE(render_.Create(std::unique_ptr<VideoSurface>(new VideoSurfaceSDL())));
    render_.surface()->set_window(window_);
    render_.surface()->set_background_colour(0xFFFF00FFu);
  }
  void TearDown() override {
    render_.Stop();
    render_.Destroy();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    const fake::Counters counters = fake::GetCounters();
    EXPECT_EQ(counters.contexts_alive + counters.decoders_alive + counters.host_blocks_alive, 0);
    ExpectNoMisuse(counters);
    fake::Reset();
  }

  std::vector<std::uint32_t> ReadWindow() {
    const int width = GetParam().shown_width;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * GetParam().height));
    SDL_Renderer* renderer = SDL_GetRenderer(window_);
    EXPECT_NE(renderer, nullptr);
    if (renderer != nullptr) {
      EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                     width * 4),
                0);
    }
    return pixels;
  }

  void Push(const Unit& unit, std::uint32_t timestamp) {
    MediaFramePtr frame =
        CreateMediaFrame(MediaFrame::kVideo, unit.data(), static_cast<std::int32_t>(unit.size()));
    ASSERT_NE(frame, nullptr);
    frame->rtp_timestamp = timestamp;
    frame->nal_type = static_cast<std::uint8_t>(NalType(unit));
    render_.PushFrame(std::move(frame));
  }

  ManualClock clock_;
  SDL_Window* window_ = nullptr;
  VideoRender render_;
};

TEST_P(NvidiaRender, every_shown_picture_matches_the_reference_decode) {
  const RenderCase& c = GetParam();
  std::optional<Clip> clip = LoadClip(ClipSpec(c.width, c.height, 8));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  if (c.shown_width != c.width) fake::SetDisplayWidth(c.shown_width);

  ASSERT_LE(clip->sps.size(), kParameterSetCapacity);
  ASSERT_LE(clip->pps.size(), kParameterSetCapacity);
  DescribeParameterSets(render_, clip->sps, clip->pps);
  render_.BeginReception(kSessionModeLive);
  render_.set_buffer_time(0.0f);
  render_.SelectDecoder(NvdecOnGpuA());
  ASSERT_TRUE(render_.Start());
  ASSERT_TRUE(clock_.WaitForSleep());

  std::uint32_t timestamp = 90000;
  std::uint64_t pictures = 0, compared = 0;
  for (const Unit& unit : clip->units) {
    const int type = NalType(unit);
    Push(unit, timestamp);
    if (type != 1 && type != 5) continue;
    ++pictures;
    timestamp += kFrameTicks;
    if (pictures == 1) continue;  // presentation starts with the second timestamp
    ASSERT_TRUE(clock_.RunUntil([&] { return render_.Statistics().decoded_frames == pictures; }));
    const test::PixelDifference d = test::CompareToI420(
        ReadWindow(), clip->expected[pictures - 1].data(), c.width, c.height, c.shown_width);
    EXPECT_LT(d.mean, 1.0) << "picture " << pictures - 1;
    EXPECT_LE(d.max, 3) << "picture " << pictures - 1;
    ++compared;
  }
  EXPECT_EQ(compared, 7u);
  EXPECT_EQ(render_.Statistics().width, c.shown_width);
  EXPECT_EQ(render_.Statistics().height, c.height);
  EXPECT_EQ(static_cast<int>(render_.Statistics().pixel_format), 1);  // NV12
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, NvidiaRender,
    ::testing::Values(RenderCase{"qcif_quarter", 96, 48, 96},
                      // Cropped out of 208 x 128 coded pixels on 256-byte surface rows.
                      RenderCase{"cropped_size", 202, 122, 202}),
    [](const ::testing::TestParamInfo<RenderCase>& info) { return std::string(info.param.name); });

// An encoder that numbers each key frame's SPS and PPS afresh (OpenH264's own does) sends new
// sets with every group of pictures. The GPU decoder takes them in band and stays open: one
// opening for the whole stream, a decoded picture for every frame, at the new size when the
// sets announce one.
TEST(NvidiaParameterSets, renumbered_and_resized_sets_go_in_band_without_reopening) {
  const struct {
    const char* name;
    int second_width, second_height;  // the second encoding that follows the first
  } cases[] = {{"renumbered_sets", 64, 48}, {"renumbered_then_larger", 128, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    fake::AddDevice(MakeDevice(kUuidA, "Fake GPU A"));
    const std::vector<Unit> units = RenumberingStreamUnits(c.second_width, c.second_height);
    ASSERT_FALSE(units.empty());

    ManualClock clock;
    VideoRender render;
    render.set_clock(&clock);
    RecordingSurface::Counters surface_counters;
    ASSERT_TRUE(
        render.Create(std::unique_ptr<VideoSurface>(new RecordingSurface(&surface_counters))));
    // The first SPS and PPS go into the session description.
    const Unit* sps = nullptr;
    const Unit* pps = nullptr;
    for (const Unit& unit : units) {
      if (NalType(unit) == 7 && sps == nullptr) sps = &unit;
      if (NalType(unit) == 8 && pps == nullptr) pps = &unit;
    }
    ASSERT_TRUE(sps != nullptr && pps != nullptr);
    ASSERT_LE(sps->size(), kParameterSetCapacity);
    ASSERT_LE(pps->size(), kParameterSetCapacity);
    DescribeParameterSets(render, *sps, *pps);
    render.BeginReception(kSessionModeLive);
    render.set_buffer_time(0.0f);
    render.SelectDecoder(NvdecOnGpuA());
    ASSERT_TRUE(render.Start());
    ASSERT_TRUE(clock.WaitForSleep());

    std::uint32_t timestamp = 90000;
    std::uint64_t pictures = 0;
    for (const Unit& unit : units) {
      MediaFramePtr frame =
          CreateMediaFrame(MediaFrame::kVideo, unit.data(), static_cast<std::int32_t>(unit.size()));
      ASSERT_NE(frame, nullptr);
      frame->rtp_timestamp = timestamp;
      frame->nal_type = static_cast<std::uint8_t>(NalType(unit));
      render.PushFrame(std::move(frame));
      if (NalType(unit) != 1 && NalType(unit) != 5) continue;
      ++pictures;
      timestamp += kFrameTicks;
      if (pictures == 1) continue;  // presentation starts with the second timestamp
      ASSERT_TRUE(clock.RunUntil([&] { return render.Statistics().decoded_frames == pictures; }));
    }
    EXPECT_EQ(pictures, 24u);
    const fake::Counters counters = fake::GetCounters();
    EXPECT_EQ(counters.parsers_created, 1) << "the back-end was opened again";
    // Every picture waited for was decoded on the GPU (the last may be too by now).
    EXPECT_GE(counters.pictures_decoded, 23);
    EXPECT_EQ(render.Statistics().width, c.second_width);
    EXPECT_EQ(render.Statistics().height, c.second_height);
    EXPECT_EQ(render.decoder().fallen_back_from(), DecoderKind::None) << "handed over to software";
    render.Stop();
    render.Destroy();
    ExpectNothingAlive(fake::GetCounters());
    ExpectNoMisuse(fake::GetCounters());
  }
  fake::Reset();
}

}  // namespace
}  // namespace quorix::video::testing
