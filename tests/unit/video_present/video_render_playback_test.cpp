// Playback mode: staging and batch release, the timeline across an RTP wrap, the release of
// frames that can no longer be shown, following the audio position through pauses and seeks,
// and a reset while a frame is being decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../video_decode/synthetic_parameter_sets.h"
#include "render_fixture.h"

namespace quorix::video::testing {
namespace {

constexpr std::int64_t kSecond = 90000;
constexpr std::int64_t kTimelineStart = 60 * kSecond;  // the window starts 60 s into the recording

class PlaybackRenderTest : public RenderFixture {
 protected:
  void SetUp() override {
    RenderFixture::SetUp();
    render.SelectDecoder(CodecOnly(VideoCodecType::H264));
    Window(kTimelineStart, 0);
  }
  // A reception of a window as the session hands it over: the description's playback clock,
  // then the reception in playback mode, which re-anchors the timeline on its first unit.
  void Window(std::int64_t start, std::int64_t end) {
    VideoSessionSetup setup;
    setup.presentation_start = start;
    setup.window_end = end;
    render.ApplySession(setup);
    render.BeginReception(kSessionModePlayback);
  }
  // Pushes `count` frames at 25 fps from `base`, an IDR every `gop` frames; returns the queue
  // sizes after each push at which the queue grew, as (push number, frames added).
  std::vector<std::pair<int, int>> PushWindow(int count, std::uint32_t base = 180000, int gop = 50,
                                              int first_index = 0) {
    std::vector<std::pair<int, int>> growth;
    std::size_t before = render.timeline().size();
    for (int i = 0; i < count; ++i) {
      const int index = first_index + i;
      render.PushFrame(MakeUnit(base + static_cast<std::uint32_t>(index) * kFrameTicks,
                                index % gop == 0 ? 5 : 1, 0));
      const std::size_t after = render.timeline().size();
      if (after != before) growth.emplace_back(i + 1, static_cast<int>(after - before));
      before = after;
    }
    return growth;
  }
  static std::int64_t FrameTime(int index) {
    return kTimelineStart + index * std::int64_t{kFrameTicks};
  }
};

TEST_F(PlaybackRenderTest, windows_reach_the_queue_in_batches_of_100_then_the_rest_then_200) {
  Window(kTimelineStart, FrameTime(249));
  EXPECT_EQ(PushWindow(250), (std::vector<std::pair<int, int>>{{100, 100}, {250, 150}}));
  Window(FrameTime(250), FrameTime(1249));
  EXPECT_EQ(PushWindow(300, 180000, 50, 250), (std::vector<std::pair<int, int>>{{200, 200}}));
  EXPECT_EQ(render.timeline().batch_exponent(), 2);
}

TEST_F(PlaybackRenderTest, batches_double_up_to_25600_frames_and_stay_there) {
  std::vector<std::pair<int, int>> expected;
  int pushed = 0;
  for (int k = 0; k <= 8; ++k) {
    pushed += 100 << k;
    expected.emplace_back(pushed, 100 << k);
  }
  pushed += 25600;
  expected.emplace_back(pushed, 25600);
  const auto growth = PushWindow(pushed, 180000, 1000000);
  EXPECT_EQ(growth, expected);
  EXPECT_EQ(render.timeline().batch_exponent(), 8);
}

TEST_F(PlaybackRenderTest, staged_frames_are_released_by_bytes_before_the_batch_count) {
  // Units of 2 MiB: the 17th goes past 32 MiB staged and releases the 17 at once.
  Window(kTimelineStart, FrameTime(1000));
  const std::vector<std::uint8_t> big(std::size_t{2} << 20, 0x41);
  for (int i = 0; i < 20; ++i) {
    MediaFramePtr unit =
        CreateMediaFrame(MediaFrame::kVideo, big.data(), static_cast<std::int32_t>(big.size()));
    ASSERT_NE(unit, nullptr);
    unit->rtp_timestamp = 180000 + static_cast<std::uint32_t>(i) * kFrameTicks;
    render.PushFrame(std::move(unit));
    EXPECT_EQ(render.timeline().size(), i < 16 ? 0u : 17u) << "after unit " << i;
  }
}

TEST_F(PlaybackRenderTest, an_explicit_flush_releases_a_window_whose_end_is_never_hit) {
  Window(kTimelineStart, FrameTime(100));  // the last frame sits before the announced end
  EXPECT_TRUE(PushWindow(40).empty());
  render.FlushStaging();
  EXPECT_EQ(render.timeline().size(), 40u);
}

TEST_F(PlaybackRenderTest, the_timeline_stays_continuous_and_ordered_across_an_rtp_wrap) {
  const std::uint32_t base = 0xFFFFFFFFu - 50 * kFrameTicks;  // frame 51 wraps past 2^32
  PushWindow(100, base);                                      // flushed as the first batch
  PushWindow(50, base, 50, 100);  // after the wrap: small RTP timestamps
  render.FlushStaging();
  ASSERT_EQ(render.timeline().size(), 150u);
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 150; }));
  const auto units = log.Units();
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].play_time, FrameTime(static_cast<int>(i))) << "frame " << i;
  }
  // Paced by the timestamps alone (no audio position): 40 ms per frame, none across the wrap
  // longer.
  for (std::uint32_t ms : clock.Sleeps()) EXPECT_LE(ms, 40u);
}

struct UnwrapCase {
  const char* name;
  std::vector<std::uint32_t> timestamps;  // RTP, in arrival order
  std::vector<std::int64_t> offsets;      // expected play_time - timeline start
};

const UnwrapCase kUnwrapCases[] = {
    {"forward_steps", {1000, 4600, 8200}, {0, 3600, 7200}},
    {"wrap_past_2_32", {0xFFFFF000u, 0x00000A10u, 0x00001820u}, {0, 0x1A10, 0x2820}},
    // Frames in decoding order behind a later one (bidirectional prediction) move the timeline
    // back by the step instead of 2^32 ticks ahead.
    {"backward_step", {9000, 16200, 12600, 19800}, {0, 7200, 3600, 10800}},
    {"repeated_timestamp", {9000, 9000, 12600}, {0, 0, 3600}},
};

class PlaybackUnwrapTest : public PlaybackRenderTest,
                           public ::testing::WithParamInterface<UnwrapCase> {};

TEST_P(PlaybackUnwrapTest, unwraps_rtp_timestamps_into_the_timeline) {
  const UnwrapCase& c = GetParam();
  for (std::uint32_t timestamp : c.timestamps) render.PushFrame(MakeUnit(timestamp, 1, 0));
  render.FlushStaging();
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == c.timestamps.size(); }));
  const auto units = log.Units();
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].play_time - kTimelineStart, c.offsets[i]) << "frame " << i;
    EXPECT_EQ(units[i].rtp_timestamp, c.timestamps[i]);
  }
  for (std::uint32_t ms : clock.Sleeps()) EXPECT_LE(ms, 80u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackUnwrapTest, ::testing::ValuesIn(kUnwrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlaybackRenderTest, the_backlog_counts_what_is_downloaded_but_not_shown) {
  EXPECT_EQ(render.PlaybackBacklogSeconds(), 0.0);
  Window(kTimelineStart, FrameTime(199));
  PushWindow(150);  // the first batch of 100 queued, 50 staged
  EXPECT_DOUBLE_EQ(render.PlaybackBacklogSeconds(), 149 * 0.04);
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 100; }));
  // Everything queued is shown; the staged frames are ahead of the last shown one.
  EXPECT_EQ(render.timeline().read_position(), 100u);
  EXPECT_NEAR(render.PlaybackBacklogSeconds(), 50 * 0.04, 1e-9);
}

TEST_F(PlaybackRenderTest, frames_that_can_no_longer_be_shown_are_released) {
  Window(kTimelineStart, FrameTime(499));  // a 20 s window, an IDR every 2 s
  PushWindow(500);
  ASSERT_EQ(render.timeline().size(), 500u);
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 500; }));
  ASSERT_TRUE(clock.Step());
  // Kept: from the newest IDR at least 5 s before the last shown frame (19.96 s -> the IDR at
  // 14 s), 150 frames of 6 bytes, instead of the whole window.
  EXPECT_EQ(render.timeline().size(), 150u);
  EXPECT_EQ(render.Statistics().queued_bytes, 150u * kUnitBytes);
  double first = 0, last = 0;
  ASSERT_TRUE(render.RetainedPlaybackRange(&first, &last));
  EXPECT_DOUBLE_EQ(first, FrameTime(350) / 90000.0);
  EXPECT_DOUBLE_EQ(last, FrameTime(499) / 90000.0);
}

TEST_F(PlaybackRenderTest, reports_buffering_while_the_download_lags_and_playing_when_it_resumes) {
  PushWindow(100);
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil([&] { return States().size() == 2; }));
  EXPECT_EQ(States(), (std::vector<int>{1, 2}));
  EXPECT_EQ(log.Count(), 100u);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(clock.Step());
  EXPECT_EQ(States(), (std::vector<int>{1, 2}));  // reported once, not every millisecond
  PushWindow(100, 180000, 50, 100);
  render.FlushStaging();  // the second batch would be 200 frames
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 200; }));
  const std::vector<int> states = States();
  ASSERT_GE(states.size(), 3u);
  EXPECT_EQ(states[2], 1);  // playing again once frames are shown
}

TEST_F(PlaybackRenderTest, pictures_follow_the_audio_through_pause_and_seeks) {
  FakeTimeSource audio;
  render.set_playback_time_source(&audio);
  Window(kTimelineStart, FrameTime(499));  // 60 s .. 79.96 s, an IDR every 2 s
  PushWindow(500);
  audio.Set(60.0);
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 1; }));
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(clock.Step());
  EXPECT_EQ(log.Count(), 1u) << "the next frame is not due while the audio stands at 60 s";
  for (std::uint32_t ms : clock.Sleeps()) EXPECT_LE(ms, 20u);

  // One second of audio: every frame up to it is decoded, only the last due one is drawn.
  audio.Set(61.0);
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 26; }));
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(clock.Step());
  EXPECT_EQ(log.Count(), 26u) << "paused audio holds the picture";
  EXPECT_EQ(log.Units().back().play_time, FrameTime(25));
  EXPECT_EQ(counters.draws.load(), 2);

  // Forward seek: decoding skips to the IDR at 70 s and catches up to 70.3 s.
  audio.Set(70.3);
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 34; }));
  auto units = log.Units();
  EXPECT_EQ(units[26].play_time, FrameTime(250));
  EXPECT_EQ(units.back().play_time, FrameTime(257));
  EXPECT_EQ(counters.draws.load(), 3);

  // Backward seek inside what is kept: decoding restarts at the IDR at 68 s.
  audio.Set(69.1);
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 34 + 28; }));
  units = log.Units();
  EXPECT_EQ(units[34].play_time, FrameTime(200));
  EXPECT_EQ(units.back().play_time, FrameTime(227));

  // Backward beyond what is kept: nothing can be shown from memory, which the range tells.
  double first = 0, last = 0;
  ASSERT_TRUE(render.RetainedPlaybackRange(&first, &last));
  EXPECT_GT(first, 61.0);
  audio.Set(61.0);
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(clock.Step());
  EXPECT_EQ(log.Count(), 34u + 28u);
}

// An SPS 40 macroblocks wide, or a PPS referring to SPS `id`, under id `id`.
std::vector<std::uint8_t> NumberedSet(bool sps, std::uint32_t id) {
  return sps ? testing::SyntheticSps(id, 40) : testing::SyntheticPps(id, id);
}

class PlaybackParameterSetTest : public PlaybackRenderTest,
                                 public ::testing::WithParamInterface<bool> {};

// A recording whose groups of pictures each bring an SPS and PPS under new ids (as OpenH264's
// encoder numbers them). Seeks move the read position past parameter sets without decoding
// them; the decoder must still hold the sets of the key frame it lands on.
TEST_P(PlaybackParameterSetTest, seeks_hand_the_decoder_the_sets_of_the_key_frame_they_land_on) {
  const bool in_band = GetParam();
  options.takes_parameter_sets_in_band = in_band;
  const auto sps0 = NumberedSet(true, 0), pps0 = NumberedSet(false, 0);
  DescribeParameterSets(render, sps0, pps0, kTimelineStart);
  FakeTimeSource audio;
  render.set_playback_time_source(&audio);
  // Three groups of 20 pictures (0.8 s each) from 60 s; groups 1 and 2 start with their sets.
  constexpr int kGop = 20;
  for (int i = 0; i < 3 * kGop; ++i) {
    const std::uint32_t timestamp = 180000 + static_cast<std::uint32_t>(i) * kFrameTicks;
    if (i % kGop == 0 && i > 0) {
      for (bool sps : {true, false}) {
        const auto set = NumberedSet(sps, static_cast<std::uint32_t>(i / kGop));
        MediaFramePtr frame =
            CreateMediaFrame(MediaFrame::kVideo, set.data(), static_cast<std::int32_t>(set.size()));
        frame->rtp_timestamp = timestamp;
        frame->nal_type = sps ? 7 : 8;
        render.PushFrame(std::move(frame));
      }
    }
    render.PushFrame(MakeUnit(timestamp, i % kGop == 0 ? 5 : 1, 0, static_cast<std::uint8_t>(i)));
  }
  render.FlushStaging();
  audio.Set(60.0);
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 1; }));

  // Forward to the key frame of group 2, past group 1's sets and its own.
  audio.Set(61.6);
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 2; }));
  EXPECT_EQ(log.Units().back().bytes[5], 2 * kGop);
  // Back to the key frame of group 1.
  audio.Set(60.8);
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 3; }));
  EXPECT_EQ(log.Units().back().bytes[5], kGop);

  const auto sps1 = NumberedSet(true, 1), pps1 = NumberedSet(false, 1);
  const auto sps2 = NumberedSet(true, 2), pps2 = NumberedSet(false, 2);
  if (in_band) {
    // A jump lands on the first unit of the key frame's picture, and the sets sent with the key
    // frame share its timestamp: group 2's sets come with the jump forward, group 1's with the
    // seek back, each once.
    EXPECT_EQ(log.fed, (std::vector<std::vector<std::uint8_t>>{sps2, pps2, sps1, pps1}));
    EXPECT_EQ(log.inits, 1);
  } else {
    // Opened with the newest sets for group 2, then again with group 1's, which that opening
    // did not hold.
    EXPECT_TRUE(log.fed.empty());
    EXPECT_EQ(log.inits, 3);
    EXPECT_EQ(log.sps, sps1);
    EXPECT_EQ(log.pps, pps1);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, PlaybackParameterSetTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "in_band" : "opened_afresh");
                         });

TEST_F(PlaybackRenderTest, a_reset_while_a_frame_is_being_decoded_keeps_that_frame_alive) {
  PushWindow(100);
  bool reset_done = false;
  options.on_decode = [&] {
    // Runs on the presentation thread inside Decode of the fifth frame: the seek's reset
    // empties the queue under the decoder's feet; the frame must still be valid afterwards.
    if (log.Count() == 4 && !reset_done) {
      reset_done = true;
      render.ResetPlayback();
    }
  };
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil([&] { return reset_done && render.Statistics().queued_bytes == 0; }));
  EXPECT_EQ(log.Count(), 5u);
  EXPECT_EQ(log.Units().back().play_time, FrameTime(4));
  EXPECT_EQ(render.timeline().read_position(), 0u);
  EXPECT_EQ(render.Statistics().queued_bytes, 0u);

  // The restarted session's frames start the timeline again and are shown from the first.
  Window(120 * kSecond, 0);
  PushWindow(10, 5000000);
  render.FlushStaging();
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 15; }));
  EXPECT_EQ(log.Units()[5].play_time, 120 * kSecond);
}

TEST_F(PlaybackRenderTest, parameter_sets_never_reach_the_decoder) {
  const std::uint8_t types[] = {7, 8, 5, 1, 7, 8, 5, 1};
  for (std::size_t i = 0; i < sizeof(types); ++i) {
    render.PushFrame(
        MakeUnit(180000 + static_cast<std::uint32_t>(i / 2) * kFrameTicks, types[i], 0));
  }
  render.FlushStaging();
  ASSERT_TRUE(render.Start());
  ASSERT_TRUE(clock.RunUntil(
      [&] { return render.timeline().read_position() >= 8 || States().size() == 2; }));
  std::vector<int> decoded;
  for (const auto& unit : log.Units()) decoded.push_back(unit.nal_type);
  EXPECT_EQ(decoded, (std::vector<int>{5, 1, 5, 1}));
  EXPECT_EQ(render.Statistics().decoded_frames, 4u);
}

}  // namespace
}  // namespace quorix::video::testing
