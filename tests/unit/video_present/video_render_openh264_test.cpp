// End to end through the video pipeline: an H.264 clip made by ffmpeg/libx264 is pushed as the
// reception would push it, decoded by the OpenH264 back-end on the presentation thread and drawn
// by the SDL surface into an offscreen window; every picture read back from the window matches
// ffmpeg's own decode of the clip converted to RGB.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "../video_decode/h264_clip.h"
#include "picture_compare.h"
#include "render_fakes.h"
#include "video/present/sdl/video_surface_sdl.h"
#include "video/present/video_render.h"

namespace quorix::video {
namespace {

using testing::ManualClock;

constexpr int kWidth = 96;  // a window of the picture's own size: no scaling between the two
constexpr int kHeight = 48;
constexpr std::uint32_t kFrameTicks = 9000;  // 10 frames per second

using Difference = test::PixelDifference;

// The window's pixels against the reference picture of its own size.
Difference Compare(const std::vector<std::uint32_t>& argb, const std::uint8_t* i420,
                   int width = kWidth, int height = kHeight) {
  return test::CompareToI420(argb, i420, width, height, width);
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

  std::vector<std::uint32_t> ReadWindow(int width = kWidth, int height = kHeight) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width * height));
    SDL_Renderer* renderer = SDL_GetRenderer(window_);
    EXPECT_NE(renderer, nullptr);
    if (renderer != nullptr) {
      EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                     width * 4),
                0);
    }
    return pixels;
  }

  void Push(const std::vector<std::uint8_t>& unit, std::uint32_t timestamp) {
    MediaFramePtr frame =
        CreateMediaFrame(MediaFrame::kVideo, unit.data(), static_cast<std::int32_t>(unit.size()));
    ASSERT_NE(frame, nullptr);
    frame->rtp_timestamp = timestamp;
    frame->nal_type = static_cast<std::uint8_t>(testing::NalType(unit));
    render_.PushFrame(std::move(frame));
  }

  // The first SPS and PPS of `units` go into the session description, as the service announces
  // them; the pipeline is started with OpenH264 in live mode without buffer time.
  void StartWithFirstSets(const std::vector<std::vector<std::uint8_t>>& units) {
    const std::vector<std::uint8_t>*sps = nullptr, *pps = nullptr;
    for (const auto& unit : units) {
      const int type = testing::NalType(unit);
      if (type == 7 && sps == nullptr && unit.size() <= kParameterSetCapacity) {
        sps = &unit;
      } else if (type == 8 && pps == nullptr && unit.size() <= kParameterSetCapacity) {
        pps = &unit;
      }
    }
    StartOpenH264(sps, pps);
  }

  void StartOpenH264(const std::vector<std::uint8_t>* sps, const std::vector<std::uint8_t>* pps) {
    testing::DescribeParameterSets(
        render_, sps != nullptr ? std::span(*sps) : std::span<const std::uint8_t>(),
        pps != nullptr ? std::span(*pps) : std::span<const std::uint8_t>());
    render_.BeginReception(kSessionModeLive);
    render_.set_buffer_time(0.0f);
    DecoderSelection openh264;
    openh264.kind = DecoderKind::OpenH264;
    openh264.codec = VideoCodecType::H264;
    render_.SelectDecoder(openh264);
    ASSERT_TRUE(render_.Start());
    ASSERT_TRUE(clock_.WaitForSleep());
  }

  // Pushes every unit as the reception would (the stream's own parameter sets in band among
  // them). Once picture n (counted from 0) has been decoded and `reference(n)` gives a picture of
  // the window's size, the window must show it; returns how many did (pictures drawn as they
  // should be) and counts the pictures sent.
  int PushAndCountMatches(const std::vector<std::vector<std::uint8_t>>& units, int width,
                          int height,
                          const std::function<const std::uint8_t*(std::size_t)>& reference,
                          std::size_t* sent) {
    std::uint32_t timestamp = 90000;
    std::size_t pictures = 0;
    int matches = 0;
    for (const auto& unit : units) {
      const int type = testing::NalType(unit);
      Push(unit, timestamp);
      if (type != 1 && type != 5) continue;
      ++pictures;
      timestamp += kFrameTicks;
      // Presentation starts with the second timestamp; a picture is drawn once the next one
      // arrived.
      if (pictures == 1) continue;
      EXPECT_TRUE(clock_.RunUntil([&] { return render_.Statistics().decoded_frames == pictures; }));
      const std::uint8_t* expected = reference(pictures - 1);
      if (expected == nullptr) continue;
      const Difference d = Compare(ReadWindow(width, height), expected, width, height);
      if (d.mean < 1.0 && d.max <= 3) {
        ++matches;
      } else {
        ADD_FAILURE() << "picture " << pictures - 1 << " differs: mean " << d.mean << ", max "
                      << d.max;
      }
    }
    *sent = pictures;
    return matches;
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
  const std::vector<std::uint8_t>*sps = nullptr, *pps = nullptr;
  for (const auto& unit : units) {
    const int type = testing::NalType(unit);
    if (type == 7 && unit.size() <= kParameterSetCapacity) {
      sps = &unit;
    } else if (type == 8 && unit.size() <= kParameterSetCapacity) {
      pps = &unit;
    }
  }
  StartOpenH264(sps, pps);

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
    ASSERT_TRUE(clock_.RunUntil([&] { return render_.Statistics().decoded_frames == pictures; }));
    ASSERT_LE(pictures * picture_bytes, clip->reference.size());
    const Difference d =
        Compare(ReadWindow(), clip->reference.data() + (pictures - 1) * picture_bytes);
    // Both sides round the same BT.601 conversion; one-pixel detail must survive exactly.
    EXPECT_LT(d.mean, 1.0) << "picture " << pictures - 1;
    EXPECT_LE(d.max, 3) << "picture " << pictures - 1;
    ++compared;
  }
  EXPECT_EQ(compared, 11u);
  EXPECT_EQ(render_.Statistics().width, kWidth);
  EXPECT_EQ(render_.Statistics().height, kHeight);
  EXPECT_EQ(static_cast<int>(render_.Statistics().pixel_format), 2);
  EXPECT_EQ(render_.Statistics().display_width, kWidth);
  EXPECT_EQ(render_.Statistics().dropped_frames, 0u);

  // Stopping leaves the window in the background colour.
  render_.Stop();
  const std::vector<std::uint32_t> cleared = ReadWindow();
  EXPECT_EQ(cleared[kWidth * kHeight / 2 + kWidth / 2] & 0xFFFFFFu, 0xFF00FFu);
}

constexpr int kFrames = 16;  // of the clip with B-frames

// A clip with B-frames (three, in a pyramid), its units and each slice's place in display order.
struct BFrameClip {
  std::optional<testing::H264Clip> clip;
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<std::size_t> ranks;
  bool usable = false;  // kFrames pictures, one per slice, not all in decoding order
};

// false when ffmpeg is not installed.
bool MakeBFrameClip(BFrameClip& out) {
  out.clip = testing::MakeH264Clip(
      testing::ClipSpec(kWidth, kHeight, kFrames, 8, "high", "bframes=3:b-pyramid=normal"));
  if (!out.clip) return false;
  out.units = testing::SplitAnnexB(out.clip->stream);
  out.ranks = testing::DisplayRanks(out.units);
  bool reordered = false;
  for (std::size_t k = 0; k < out.ranks.size(); ++k) reordered = reordered || out.ranks[k] != k;
  out.usable = reordered && out.ranks.size() == static_cast<std::size_t>(kFrames) &&
               out.clip->reference.size() == kFrames * testing::I420Bytes(kWidth, kHeight);
  return true;
}

// B-frames stamped with presentation times, as a real sender stamps them: in decoding order the
// stamps go back and forth, and the decoder hands the pictures on in display order, a few units
// late. Every picture is drawn once, in display order, and nothing is dropped at a steady pace
// (the pictures the decoder still holds when the live stream stops are never due).
TEST_F(OpenH264RenderTest, b_frames_stamped_by_presentation_time_are_drawn_once_each_in_order) {
  BFrameClip b;
  if (!MakeBFrameClip(b)) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(b.usable) << "ffmpeg's clip has no B-frames, or does not decode";
  const std::size_t picture_bytes = testing::I420Bytes(kWidth, kHeight);

  StartWithFirstSets(b.units);
  std::vector<std::size_t> shown;  // reference pictures the window showed, in turn
  std::size_t slices = 0;
  for (const auto& unit : b.units) {
    // Parameter sets and SEI go with the slice after them.
    const std::size_t rank = b.ranks[std::min(slices, b.ranks.size() - 1)];
    Push(unit, 90000 + static_cast<std::uint32_t>(rank) * kFrameTicks);
    const int type = testing::NalType(unit);
    if (type != 1 && type != 5) continue;
    ++slices;
    ASSERT_TRUE(clock_.RunUntil([&] { return render_.Statistics().decoded_frames == slices; }));
    // Until the first picture comes out nothing has been drawn (the window has no renderer).
    if (render_.Statistics().display_width == 0) continue;
    const std::vector<std::uint32_t> window = ReadWindow();
    std::size_t nearest = 0;
    double best = 1e9;
    for (std::size_t n = 0; n < static_cast<std::size_t>(kFrames); ++n) {
      const double mean = Compare(window, b.clip->reference.data() + n * picture_bytes).mean;
      if (mean < best) {
        best = mean;
        nearest = n;
      }
    }
    if (best < 2.0 && (shown.empty() || shown.back() != nearest)) shown.push_back(nearest);
  }
  ASSERT_GE(shown.size(), static_cast<std::size_t>(kFrames - 3));
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i], i) << "shown picture " << i;
  EXPECT_EQ(render_.Statistics().dropped_frames, 0u);
  // Paced by the pictures: one frame interval after each, never the units' back-and-forth steps.
  std::size_t paced = 0;
  for (std::uint32_t ms : clock_.Sleeps()) {
    if (ms <= 1 || ms == VideoRender::kFrameWaitMs) continue;  // waits for units
    EXPECT_EQ(ms, kFrameTicks / 90u) << "sleep " << paced;
    ++paced;
  }
  EXPECT_GE(paced, shown.size() - 1);
}

// Keeps every picture drawn, packed I420 (Y, Cb, Cr without padding), and when (on `clock`).
class CapturingSurface final : public VideoSurface {
 public:
  explicit CapturingSurface(ManualClock* clock) : clock_(clock) {}
  bool Init() override {
    window_width = kWidth;
    window_height = kHeight;
    initialised = true;
    return true;
  }
  void Release() override { initialised = false; }
  bool Clear() override { return true; }
  void UploadI420(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                  std::int32_t y_stride, std::int32_t uv_stride) override {
    uploaded_.clear();
    for (int row = 0; row < picture_height; ++row)
      uploaded_.insert(uploaded_.end(), y + row * y_stride, y + row * y_stride + picture_width);
    for (const std::uint8_t* plane : {u, v}) {
      for (int row = 0; row < ChromaRows(picture_height); ++row) {
        const std::uint8_t* line = plane + row * uv_stride;
        uploaded_.insert(uploaded_.end(), line, line + ChromaWidth(picture_width));
      }
    }
  }
  void UploadNV12(const std::uint8_t*, const std::uint8_t*) override {}
  bool Draw() override {
    std::lock_guard<std::mutex> guard(mutex_);
    drawn_.push_back(uploaded_);
    drawn_at_.push_back(clock_->NowSeconds());
    return true;
  }
  std::vector<double> DrawnAt() {
    std::lock_guard<std::mutex> guard(mutex_);
    return drawn_at_;
  }
  std::vector<std::vector<std::uint8_t>> Drawn() {
    std::lock_guard<std::mutex> guard(mutex_);
    return drawn_;
  }

 private:
  ManualClock* clock_;
  std::vector<std::uint8_t> uploaded_;  // presentation thread
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> drawn_;
  std::vector<double> drawn_at_;  // seconds on the clock
};

// The recording's sound, played on the pacing clock from the moment the test starts it.
class ClockTimeSource final : public PlaybackTimeSource {
 public:
  explicit ClockTimeSource(ManualClock* clock) : clock_(clock), started_(clock->NowSeconds()) {}
  bool CurrentPlaybackSeconds(double* seconds) override {
    *seconds = clock_->NowSeconds() - started_;
    return true;
  }

 private:
  ManualClock* clock_;
  double started_;
};

struct RecordingCase {
  const char* name;
  bool follow_sound;  // otherwise paced by the pictures' own timestamps
};

class OpenH264RecordingTest : public ::testing::TestWithParam<RecordingCase> {};

// A recording whose B-frames are stamped by presentation time, as a real sender stamps them:
// units are decoded in arrival order and the pictures drawn at their own times, every one once,
// in display order, to the last (held back by the decoder until the recording ends).
TEST_P(OpenH264RecordingTest, b_frames_stamped_by_presentation_time_are_drawn_once_each_in_order) {
  BFrameClip b;
  if (!MakeBFrameClip(b)) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_TRUE(b.usable) << "ffmpeg's clip has no B-frames, or does not decode";
  const std::size_t picture_bytes = testing::I420Bytes(kWidth, kHeight);

  ManualClock clock;
  auto* surface = new CapturingSurface(&clock);
  VideoRender render;
  render.set_clock(&clock);
  ASSERT_TRUE(render.Create(std::unique_ptr<VideoSurface>(surface)));
  ClockTimeSource sound(&clock);
  if (GetParam().follow_sound) render.set_playback_time_source(&sound);
  const std::vector<std::uint8_t>*sps = nullptr, *pps = nullptr;
  for (const auto& unit : b.units) {
    if (testing::NalType(unit) == 7 && sps == nullptr) sps = &unit;
    if (testing::NalType(unit) == 8 && pps == nullptr) pps = &unit;
  }
  ASSERT_TRUE(sps != nullptr && pps != nullptr);
  testing::DescribeParameterSets(render, *sps, *pps, 0);
  render.BeginReception(kSessionModePlayback);
  DecoderSelection openh264;
  openh264.kind = DecoderKind::OpenH264;
  openh264.codec = VideoCodecType::H264;
  render.SelectDecoder(openh264);
  std::size_t slices = 0;
  for (const auto& unit : b.units) {
    const std::size_t rank = b.ranks[std::min(slices, b.ranks.size() - 1)];
    MediaFramePtr frame =
        CreateMediaFrame(MediaFrame::kVideo, unit.data(), static_cast<std::int32_t>(unit.size()));
    ASSERT_NE(frame, nullptr);
    frame->rtp_timestamp = 90000 + static_cast<std::uint32_t>(rank) * kFrameTicks;
    frame->nal_type = static_cast<std::uint8_t>(testing::NalType(unit));
    render.PushFrame(std::move(frame));
    const int type = testing::NalType(unit);
    if (type == 1 || type == 5) ++slices;
  }
  render.FlushStaging();
  render.timeline().MarkRecordingEnd();
  ASSERT_TRUE(render.Start());
  EXPECT_TRUE(
      clock.RunUntil([&] { return surface->Drawn().size() >= static_cast<std::size_t>(kFrames); }));
  render.Stop();

  const std::vector<std::vector<std::uint8_t>> drawn = surface->Drawn();
  std::vector<std::size_t> shown;
  for (const std::vector<std::uint8_t>& picture : drawn) {
    ASSERT_EQ(picture.size(), picture_bytes);
    const test::FrameMatch match =
        test::NearestFrame(picture.data(), b.clip->reference.data(), picture_bytes, kFrames);
    EXPECT_GT(match.psnr, 35.0);
    shown.push_back(match.index);
  }
  std::vector<std::size_t> expected(kFrames);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = i;
  EXPECT_EQ(shown, expected);
  // The pictures were drawn one frame interval apart, never at the units' back-and-forth steps.
  const std::vector<double> at = surface->DrawnAt();
  ASSERT_EQ(at.size(), drawn.size());
  const double frame_s = kFrameTicks / 90000.0;
  // Paced by timestamps, a picture is waited for after it is drawn: the first two come together.
  for (std::size_t i = GetParam().follow_sound ? 1 : 2; i < at.size(); ++i) {
    EXPECT_NEAR(at[i] - at[i - 1], frame_s, 0.03) << "picture " << i << " at " << at[i] - at[0];
  }
  render.Destroy();
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenH264RecordingTest,
                         ::testing::Values(RecordingCase{"paced_by_timestamps", false},
                                           RecordingCase{"following_the_sound", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A clip as OpenH264's own encoder makes it (the built-in clip of the reference service is one):
// every key frame comes with an SPS and PPS under new ids, which the session description cannot
// announce. Every picture must still be drawn, not only those of the first group of pictures.
TEST_F(OpenH264RenderTest, a_clip_from_openh264s_encoder_draws_a_picture_for_every_frame_sent) {
  if (!testing::FfmpegAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
  constexpr int kFrames = 20, kKeyInterval = 5;
  const std::vector<std::uint8_t> stream =
      testing::EncodeWithOpenH264(kWidth, kHeight, kFrames, kKeyInterval);
  ASSERT_FALSE(stream.empty());
  const std::vector<std::uint8_t> reference = testing::DecodeWithFfmpeg(stream);
  const std::size_t picture_bytes = testing::I420Bytes(kWidth, kHeight);
  ASSERT_EQ(reference.size(), kFrames * picture_bytes);
  const auto units = testing::SplitAnnexB(stream);
  // The encoder's habit this test is about: the groups of pictures bring sets that differ.
  std::set<std::vector<std::uint8_t>> distinct_sps;
  for (const auto& unit : units) {
    if (testing::NalType(unit) == 7) distinct_sps.insert(unit);
  }
  ASSERT_GE(distinct_sps.size(), static_cast<std::size_t>(kFrames / kKeyInterval));

  StartWithFirstSets(units);
  std::size_t sent = 0;
  const int drawn = PushAndCountMatches(
      units, kWidth, kHeight, [&](std::size_t n) { return reference.data() + n * picture_bytes; },
      &sent);
  EXPECT_EQ(sent, static_cast<std::size_t>(kFrames));
  // Every picture after the first is checked.
  EXPECT_EQ(drawn, kFrames - 1);
  EXPECT_EQ(render_.Statistics().dropped_frames, 0u);
}

// Two encodings of different sizes one after the other, as a stream that changes resolution
// sends them: the description announces only the first size; the new SPS and PPS arrive in band
// with the first key frame of the second.
TEST_F(OpenH264RenderTest,
       a_resolution_change_mid_stream_reconfigures_the_decoder_and_the_surface) {
  constexpr int kLargeWidth = 2 * kWidth, kLargeHeight = 2 * kHeight;
  const auto small = testing::MakeH264Clip(testing::ClipSpec(kWidth, kHeight, 6, 3));
  const auto large = testing::MakeH264Clip(testing::ClipSpec(kLargeWidth, kLargeHeight, 6, 3));
  if (!small || !large) GTEST_SKIP() << "ffmpeg is not installed";
  ASSERT_FALSE(small->stream.empty());
  ASSERT_FALSE(large->stream.empty());
  auto units = testing::SplitAnnexB(small->stream);
  const auto large_units = testing::SplitAnnexB(large->stream);
  units.insert(units.end(), large_units.begin(), large_units.end());
  // The window has the second clip's size: its pictures are compared unscaled.
  SDL_SetWindowSize(window_, kLargeWidth, kLargeHeight);

  StartWithFirstSets(units);
  std::size_t sent = 0;
  const std::size_t large_bytes = testing::I420Bytes(kLargeWidth, kLargeHeight);
  const int drawn = PushAndCountMatches(
      units, kLargeWidth, kLargeHeight,
      [&](std::size_t n) -> const std::uint8_t* {
        return n < 6 ? nullptr : large->reference.data() + (n - 6) * large_bytes;
      },
      &sent);
  EXPECT_EQ(sent, 12u);
  // Pictures 6 to 11 are the second clip's.
  EXPECT_EQ(drawn, 6);
  EXPECT_EQ(render_.Statistics().width, kLargeWidth);
  EXPECT_EQ(render_.Statistics().height, kLargeHeight);
  EXPECT_EQ(render_.Statistics().display_width, kLargeWidth);
  EXPECT_EQ(render_.Statistics().display_height, kLargeHeight);
}

}  // namespace
}  // namespace quorix::video
