// End to end through the video pipeline: an H.264 clip made by ffmpeg/libx264 is pushed as the
// reception would push it, decoded by the OpenH264 back-end on the presentation thread and drawn
// by the SDL surface into an offscreen window; every picture read back from the window matches
// ffmpeg's own decode of the clip converted to RGB.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../video_decode/h264_clip.h"
#include "render_fakes.h"
#include "video/present/sdl/video_surface_sdl.h"
#include "video/present/video_render.h"

namespace quorix::video {
namespace {

using testing::ManualClock;

constexpr int kWidth = 96;  // a window of the picture's own size: no scaling between the two
constexpr int kHeight = 48;
constexpr std::uint32_t kFrameTicks = 9000;  // 10 frames per second

struct Difference {
  double mean = 0;
  int max = 0;
};

// The window's pixels against the reference picture converted with limited-range BT.601.
Difference Compare(const std::vector<std::uint32_t>& argb, const std::uint8_t* i420) {
  const std::uint8_t* y_plane = i420;
  const std::uint8_t* u_plane = i420 + kWidth * kHeight;
  const std::uint8_t* v_plane = u_plane + (kWidth / 2) * (kHeight / 2);
  Difference d;
  long total = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double luma = 1.164 * (y_plane[y * kWidth + x] - 16);
      const double u = u_plane[(y / 2) * (kWidth / 2) + x / 2] - 128.0;
      const double v = v_plane[(y / 2) * (kWidth / 2) + x / 2] - 128.0;
      const double want[3] = {luma + 1.596 * v, luma - 0.392 * u - 0.813 * v, luma + 2.017 * u};
      const std::uint32_t p = argb[y * kWidth + x];
      const int got[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                          static_cast<int>(p & 0xFF)};
      for (int c = 0; c < 3; ++c) {
        const int expected = static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, want[c]))));
        const int diff = std::abs(got[c] - expected);
        total += diff;
        d.max = std::max(d.max, diff);
      }
    }
  }
  d.mean = static_cast<double>(total) / (kWidth * kHeight * 3);
  return d;
}

class OpenH264RenderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  }
  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("render", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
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
  }

  std::vector<std::uint32_t> ReadWindow() {
    std::vector<std::uint32_t> pixels(kWidth * kHeight);
    SDL_Renderer* renderer = SDL_GetRenderer(window_);
    EXPECT_NE(renderer, nullptr);
    if (renderer != nullptr) {
      EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                     kWidth * 4),
                0);
    }
    return pixels;
  }

  void Push(const std::vector<std::uint8_t>& unit, std::uint32_t timestamp) {
    MediaFramePtr frame = CreateMediaFrame(MediaFrame::kVideo, unit.data(), static_cast<std::int32_t>(unit.size()));
    ASSERT_NE(frame, nullptr);
    frame->rtp_timestamp = timestamp;
    frame->nal_type = static_cast<std::uint8_t>(testing::NalType(unit));
    render_.PushFrame(std::move(frame));
  }

  ManualClock clock_;
  SDL_Window* window_ = nullptr;
  VideoRender render_;
};

TEST_F(OpenH264RenderTest, every_shown_picture_matches_the_reference_decode) {
  const auto clip = testing::MakeH264Clip(testing::ClipSpec(kWidth, kHeight, 12, 10));
  if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_FALSE(clip->stream.empty());
  const auto units = testing::SplitAnnexB(clip->stream);

  // The parameter sets travel in the session description, as the reception delivers them.
  for (const auto& unit : units) {
    const int type = testing::NalType(unit);
    if (type == 7 && unit.size() <= kParameterSetCapacity) {
      std::memcpy(render_.description.sps, unit.data(), unit.size());
      render_.description.sps_size = static_cast<std::int32_t>(unit.size());
    } else if (type == 8 && unit.size() <= kParameterSetCapacity) {
      std::memcpy(render_.description.pps, unit.data(), unit.size());
      render_.description.pps_size = static_cast<std::int32_t>(unit.size());
    }
  }
  render_.mode = 0;
  render_.codec = 1;
  render_.buffer_time = 0.0f;
  render_.decoder().kind = DecoderKind::OpenH264;
  render_.decoder().codec = VideoCodecType::H264;
  ASSERT_TRUE(render_.Start());
  ASSERT_TRUE(clock_.WaitForSleep());

  // One picture per slice unit; parameter sets and SEI share the timestamp of the next picture.
  std::uint32_t timestamp = 90000;
  std::uint64_t pictures = 0, compared = 0;
  const std::size_t picture_bytes = testing::I420Bytes(kWidth, kHeight);
  for (const auto& unit : units) {
    const int type = testing::NalType(unit);
    Push(unit, timestamp);
    if (type != 1 && type != 5) continue;
    ++pictures;
    timestamp += kFrameTicks;
    if (pictures == 1) continue;  // presentation starts with the second timestamp
    ASSERT_TRUE(clock_.RunUntil([&] { return render_.stats.decoded_frames.load() == pictures; }));
    ASSERT_LE(pictures * picture_bytes, clip->reference.size());
    const Difference d = Compare(ReadWindow(), clip->reference.data() + (pictures - 1) * picture_bytes);
    // Both sides round the same BT.601 conversion; one-pixel detail must survive exactly.
    EXPECT_LT(d.mean, 1.0) << "picture " << pictures - 1;
    EXPECT_LE(d.max, 3) << "picture " << pictures - 1;
    ++compared;
  }
  EXPECT_EQ(compared, 11u);
  EXPECT_EQ(render_.picture.width.load(), kWidth);
  EXPECT_EQ(render_.picture.height.load(), kHeight);
  EXPECT_EQ(render_.picture.pixel_format.load(), 2);
  EXPECT_EQ(render_.picture.display_width.load(), kWidth);
  EXPECT_EQ(render_.stats.dropped_frames.load(), 0u);

  // Stopping leaves the window in the background colour.
  render_.Stop();
  const std::vector<std::uint32_t> cleared = ReadWindow();
  EXPECT_EQ(cleared[kWidth * kHeight / 2 + kWidth / 2] & 0xFFFFFFu, 0xFF00FFu);
}

}  // namespace
}  // namespace quorix::video
