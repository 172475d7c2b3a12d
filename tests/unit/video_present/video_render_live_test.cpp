// The live presentation thread under a clock the test drives: when presentation starts, when it
// reports buffering, how it paces, when it drops and where it resumes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../video_decode/synthetic_parameter_sets.h"
#include "render_fixture.h"

namespace quorix::video::testing {
namespace {

constexpr int kPlaying = 1;
constexpr int kBuffering = 2;

class LiveRenderTest : public RenderFixture {
 protected:
  void StartLive(float buffer_seconds, VideoCodecType codec = VideoCodecType::H264) {
    render.BeginReception(kSessionModeLive);
    render.SelectDecoder(CodecOnly(codec));
    render.set_buffer_time(buffer_seconds);
    ASSERT_TRUE(render.Start());
    ASSERT_TRUE(clock.WaitForSleep());  // the thread is buffering; pushes now count
  }
  // Frames `first`..`last` of a 25 fps stream starting at `base`; key frames as given.
  void PushRange(int first, int last, std::uint32_t base = 90000, std::uint8_t nal = 1,
                 std::uint8_t obu = 0) {
    for (int i = first; i <= last; ++i) {
      render.PushFrame(MakeUnit(base + static_cast<std::uint32_t>(i) * kFrameTicks, nal, obu,
                                static_cast<std::uint8_t>(i)));
    }
  }
};

TEST_F(LiveRenderTest,
       with_no_buffer_time_the_first_frame_is_shown_at_once_and_buffering_is_never_reported) {
  StartLive(0.0f);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(clock.Step());
  EXPECT_TRUE(States().empty());
  // The first frame is decoded as soon as it is pushed, without waiting for a second timestamp:
  // no step of the clock is needed, the push itself wakes the thread.
  std::uint64_t sleeps_so_far = clock.Sleeps().size();
  render.PushFrame(MakeUnit(90000, 5, 0));
  ASSERT_TRUE(clock.WaitForSleep(sleeps_so_far));  // woken by the push, asleep again after it
  EXPECT_EQ(log.Count(), 1u);
  EXPECT_EQ(States(), (std::vector<int>{kPlaying}));
  sleeps_so_far = clock.Sleeps().size();
  render.PushFrame(MakeUnit(90000, 1, 0));  // same timestamp: no interval to wait
  ASSERT_TRUE(clock.WaitForSleep(sleeps_so_far));
  EXPECT_EQ(log.Count(), 2u);

  // The queue is dry now; with no buffer time the thread just waits, and every wait is one
  // that a push ends.
  const std::uint64_t sleeps_before = clock.Sleeps().size();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(clock.Step());
  EXPECT_EQ(States(), (std::vector<int>{kPlaying}));
  const auto sleeps = clock.Sleeps();
  for (std::size_t i = sleeps_before; i < sleeps.size(); ++i) {
    EXPECT_EQ(sleeps[i], VideoRender::kFrameWaitMs) << "sleep " << i;
  }

  render.PushFrame(MakeUnit(90000 + kFrameTicks, 1, 0));
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 3; }));
  EXPECT_EQ(States(), (std::vector<int>{kPlaying}));
}

TEST_F(LiveRenderTest,
       with_a_buffer_time_presentation_waits_for_it_and_buffers_again_after_running_dry) {
  StartLive(1.5f);
  PushRange(0, 35);  // timestamps span 1.4 s
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(clock.Step());
  EXPECT_TRUE(States().empty());
  EXPECT_EQ(log.Count(), 0u);

  PushRange(36, 39);  // 1.56 s
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 40; }));
  EXPECT_EQ(States(), (std::vector<int>{kPlaying}));
  EXPECT_EQ(render.Statistics().dropped_frames, 0u);

  // Dry: buffering is reported, the statistics start over and another 1.5 s must arrive.
  ASSERT_TRUE(clock.RunUntil([&] { return States().size() == 2; }));
  EXPECT_EQ(States(), (std::vector<int>{kPlaying, kBuffering}));
  ASSERT_TRUE(clock.Step());
  EXPECT_EQ(render.Statistics().received_seconds, 0.0f);
  PushRange(40, 60);  // 0.8 s more
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(clock.Step());
  EXPECT_EQ(log.Count(), 40u);
  PushRange(61, 80);  // 1.6 s since the restart
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 81; }));
  EXPECT_EQ(States(), (std::vector<int>{kPlaying, kBuffering, kPlaying}));
}

struct LagCase {
  const char* name;
  VideoCodecType codec;
  int last_frame;  // frames 0..last_frame at 25 fps are queued before presentation starts
  // Frames marked as a key frame the codec's way, and frames carrying the other codec's mark.
  std::vector<int> key_frames;
  std::vector<int> foreign_marks;
  int first_decoded;
};

const LagCase kLagCases[] = {
    // 1.6 s queued with 1.5 s of buffer time: within the 0.2 s margin, nothing is dropped.
    {"h264_lag_1_6_keeps_every_frame", VideoCodecType::H264, 40, {0}, {}, 0},
    {"av1_lag_1_6_keeps_every_frame", VideoCodecType::AV1, 40, {0}, {}, 0},
    // 1.8 s: dropping starts; the key frame at 0.2 s is still 1.6 s behind, the one at 0.4 s is
    // back within the buffer time.
    {"h264_lag_1_8_drops_to_the_key_frame_within_the_buffer",
     VideoCodecType::H264,
     45,
     {0, 5, 10},
     {},
     10},
    {"av1_lag_1_8_drops_to_the_key_frame_within_the_buffer",
     VideoCodecType::AV1,
     45,
     {0, 5, 10},
     {},
     10},
    // Each codec recognises only its own key frames.
    {"h264_ignores_sequence_header_marks", VideoCodecType::H264, 45, {0, 20}, {10}, 20},
    {"av1_ignores_idr_marks", VideoCodecType::AV1, 45, {0, 20}, {10}, 20},
};

class LiveLagTest : public LiveRenderTest, public ::testing::WithParamInterface<LagCase> {};

TEST_P(LiveLagTest, drops_only_beyond_the_margin_and_resumes_at_a_key_frame) {
  const LagCase& c = GetParam();
  // Every frame must be queued before presentation starts, and a push wakes a buffering thread:
  // a buffer time beyond the frames holds presentation back while they are pushed; the case's
  // buffer time applies from the next wake (the end of the wait for frames).
  StartLive(60.0f, c.codec);
  auto contains = [](const std::vector<int>& list, int i) {
    return std::find(list.begin(), list.end(), i) != list.end();
  };
  for (int i = 0; i <= c.last_frame; ++i) {
    const bool key = contains(c.key_frames, i), foreign = contains(c.foreign_marks, i);
    std::uint8_t nal = 1, obu = 2;  // a non-IDR slice / a temporal delimiter first
    if (c.codec == VideoCodecType::H264) {
      if (key) nal = 5;
      if (foreign) obu = 1;
    } else {
      if (key) obu = 1;
      if (foreign) nal = 5;
    }
    render.PushFrame(MakeUnit(90000 + static_cast<std::uint32_t>(i) * kFrameTicks, nal, obu,
                              static_cast<std::uint8_t>(i)));
  }
  render.set_buffer_time(1.5f);
  const std::size_t expected = static_cast<std::size_t>(c.last_frame - c.first_decoded + 1);
  ASSERT_TRUE(clock.RunUntil(
      [&] { return log.Count() == expected && render.Statistics().queued_bytes == 0; }));
  const auto units = log.Units();
  ASSERT_EQ(units.size(), expected);
  for (std::size_t i = 0; i < units.size(); ++i) {
    EXPECT_EQ(units[i].bytes.back(), c.first_decoded + static_cast<int>(i)) << "unit " << i;
  }
  EXPECT_EQ(render.Statistics().dropped_frames, static_cast<std::uint64_t>(c.first_decoded));
  EXPECT_FALSE(render.Statistics().catching_up);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiveLagTest, ::testing::ValuesIn(kLagCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames arrive one at a time as a live source sends them, so presentation is never behind and
// every interval is slept.
class LivePacingTest : public LiveRenderTest {
 protected:
  std::vector<std::uint32_t> PacingSleepsFor(std::uint32_t base, int frames) {
    PushRange(0, 1, base);
    for (int i = 2; i < frames; ++i) {
      EXPECT_TRUE(clock.RunUntil([&] { return log.Count() == static_cast<std::size_t>(i); }));
      PushRange(i, i, base);
    }
    EXPECT_TRUE(clock.RunUntil([&] { return log.Count() == static_cast<std::size_t>(frames); }));
    EXPECT_TRUE(clock.Step());
    std::vector<std::uint32_t> pacing;
    for (std::uint32_t ms : clock.Sleeps()) {
      // The others are the waits for frames (buffering and the empty queue).
      if (ms > 1 && ms != VideoRender::kFrameWaitMs) pacing.push_back(ms);
    }
    return pacing;
  }
};

TEST_F(LivePacingTest, sleeps_the_frame_interval_less_the_time_spent_rendering) {
  options.clock = &clock;
  options.cost_us = 15000;  // each decode takes 15 ms of the 40 ms frame interval
  StartLive(0.0f);
  const std::vector<std::uint32_t> pacing = PacingSleepsFor(90000, 8);
  ASSERT_EQ(pacing.size(), 7u);  // the first frame has no interval
  for (std::uint32_t ms : pacing) {
    EXPECT_GE(ms, 25u);
    EXPECT_LE(ms, 26u);  // ceil of 25 ms, give or take the binary fraction
  }
}

TEST_F(LiveRenderTest, parameter_sets_never_reach_the_decoder_nor_the_counters) {
  const std::uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1e};
  const std::uint8_t pps[] = {0, 0, 0, 1, 0x68, 0xce};
  DescribeParameterSets(render, sps, pps);
  StartLive(0.0f);
  EXPECT_EQ(log.sps, std::vector<std::uint8_t>(sps, sps + sizeof(sps)));
  EXPECT_EQ(log.pps, std::vector<std::uint8_t>(pps, pps + sizeof(pps)));
  EXPECT_TRUE(log.sequence_header.empty());

  const std::uint8_t types[] = {7, 8, 5, 6, 1, 7, 8, 5, 1};
  for (std::size_t i = 0; i < sizeof(types); ++i) {
    render.PushFrame(MakeUnit(90000 + static_cast<std::uint32_t>(i) * kFrameTicks, types[i], 0));
  }
  ASSERT_TRUE(
      clock.RunUntil([&] { return render.Statistics().queued_bytes == 0 && log.Count() >= 4; }));
  ASSERT_TRUE(clock.Step());
  std::vector<int> decoded;
  for (const auto& unit : log.Units()) decoded.push_back(unit.nal_type);
  EXPECT_EQ(decoded, (std::vector<int>{5, 1, 5, 1}));
  EXPECT_EQ(render.Statistics().decoded_frames, 4u);
  EXPECT_EQ(render.TakeStatistics().frames, 4u);
}

// An SPS of the given id and width in macroblocks, or a PPS of that id referring to SPS 0.
std::vector<std::uint8_t> ParameterSet(bool sps, std::uint32_t id, std::uint32_t width_in_mbs = 0) {
  return sps ? testing::SyntheticSps(id, width_in_mbs) : testing::SyntheticPps(id, 0);
}

MediaFramePtr UnitOf(const std::vector<std::uint8_t>& bytes, std::uint32_t timestamp) {
  MediaFramePtr frame =
      CreateMediaFrame(MediaFrame::kVideo, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  frame->rtp_timestamp = timestamp;
  frame->nal_type = bytes[4] & 0x1F;
  return frame;
}

// A slice unit as MakeUnit makes it.
std::vector<std::uint8_t> SliceBytes(std::uint8_t nal_type) {
  return {0, 0, 0, 1, static_cast<std::uint8_t>(nal_type | 0x60), 0};
}

struct ParameterSetCase {
  const char* name;
  bool in_band;              // the back-end takes parameter sets in band
  bool reopening_fails;      // the back-end cannot be opened again
  int inits;                 // back-end openings in all
  std::vector<int> decoded;  // nal types that reached Decode
  bool fed_all;              // the four new sets were handed over in band
};

class ParameterSetChangeTest : public LiveRenderTest,
                               public ::testing::WithParamInterface<ParameterSetCase> {};

TEST_P(ParameterSetChangeTest,
       a_new_or_changed_set_reaches_the_decoder_before_the_next_slice_and_repeats_do_not) {
  const ParameterSetCase& c = GetParam();
  const auto sps = ParameterSet(true, 0, 40), pps = ParameterSet(false, 0);
  const auto wider = ParameterSet(true, 0, 54), numbered = ParameterSet(true, 1, 54);
  const auto numbered_pps = ParameterSet(false, 1);
  options.takes_parameter_sets_in_band = c.in_band;
  DescribeParameterSets(render, sps, pps);
  StartLive(0.0f);
  ASSERT_EQ(log.inits, 1);
  if (c.reopening_fails) options.init_succeeds = false;

  // The opening sets repeated, a new picture size under the same ids (its PPS repeats byte for
  // byte but belongs to the new SPS), then sets under new ids as some encoders send them.
  const std::vector<std::vector<std::uint8_t>> units = {
      sps,      pps,           SliceBytes(5), SliceBytes(1), wider,
      pps,      SliceBytes(5), SliceBytes(1), wider,         pps,
      numbered, numbered_pps,  SliceBytes(5), SliceBytes(1)};
  std::uint32_t timestamp = 90000;
  for (const auto& unit : units) {
    render.PushFrame(UnitOf(unit, timestamp));
    if ((unit[4] & 0x1F) == 1 || (unit[4] & 0x1F) == 5) timestamp += kFrameTicks;
  }
  ASSERT_TRUE(clock.RunUntil([&] { return render.Statistics().queued_bytes == 0; }));
  ASSERT_TRUE(clock.Step());
  // Parameter sets are not counted as frames; slices are, whether a decoder took them or not.
  EXPECT_EQ(render.Statistics().decoded_frames, 6u);
  render.Stop();

  std::vector<int> decoded;
  for (const auto& unit : log.Units()) decoded.push_back(unit.nal_type);
  EXPECT_EQ(decoded, c.decoded);
  EXPECT_EQ(log.inits, c.inits);
  EXPECT_EQ(log.fed,
            c.fed_all ? (std::vector<std::vector<std::uint8_t>>{wider, pps, numbered, numbered_pps})
                      : std::vector<std::vector<std::uint8_t>>{});
  if (!c.in_band && !c.reopening_fails) {
    EXPECT_EQ(log.sps, numbered);  // the last opening got the newest sets
    EXPECT_EQ(log.pps, numbered_pps);
  }
  // One back-end at a time: each was closed and destroyed before the next was opened.
  EXPECT_EQ(log.destroyed, c.inits);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, ParameterSetChangeTest,
    ::testing::Values(
        ParameterSetCase{"opened_afresh", false, false, 3, {5, 1, 5, 1, 5, 1}, false},
        ParameterSetCase{"in_band", true, false, 1, {5, 1, 5, 1, 5, 1}, true},
        // A back-end that cannot open with the new sets is gone: nothing more reaches it.
        ParameterSetCase{"reopening_fails", false, true, 2, {5, 1}, false}),
    [](const ::testing::TestParamInfo<ParameterSetCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(LiveRenderTest, the_frame_rate_counts_pictures_not_their_slices) {
  StartLive(0.0f);
  // Three pictures of four slices each (the slices of a picture share its timestamp), then one
  // single-slice picture.
  const std::uint32_t pictures[] = {90000, 90000 + kFrameTicks, 90000 + 2 * kFrameTicks};
  for (std::uint32_t timestamp : pictures) {
    for (int slice = 0; slice < 4; ++slice)
      render.PushFrame(MakeUnit(timestamp, timestamp == 90000 ? 5 : 1, 0));
  }
  render.PushFrame(MakeUnit(90000 + 3 * kFrameTicks, 1, 0));
  ASSERT_TRUE(
      clock.RunUntil([&] { return render.Statistics().queued_bytes == 0 && log.Count() >= 13; }));
  EXPECT_EQ(render.Statistics().decoded_frames, 13u) << "every slice reaches the decoder";
  EXPECT_EQ(render.TakeStatistics().frames, 4u);
}

TEST_F(LiveRenderTest, received_frames_update_the_statistics) {
  VideoSessionSetup setup;
  setup.presentation_start = 45 * 90000;  // 45 s into the stream
  render.ApplySession(setup);
  StartLive(2.0f);
  const struct {
    std::uint32_t timestamp;
    float received_seconds;
  } steps[] = {
      {90000, 0.0f},         // the first frame has no step
      {90000 + 9000, 0.1f},  //
      {0, 0.1f},             // a zero timestamp counts no step
      {99000 + 4500, 0.1f},  // nor does the step after it
      {99000 + 9000, 0.15f},
      {99000 + 9000 - 900, 0.15f},  // a step backwards counts nothing
  };
  std::uint64_t bytes = 0;
  for (const auto& step : steps) {
    render.PushFrame(MakeUnit(step.timestamp, 1, 0));
    bytes += 6;
    EXPECT_NEAR(render.Statistics().received_seconds, step.received_seconds, 1e-5f)
        << step.timestamp;
    EXPECT_NEAR(render.Statistics().position, 45.0f + step.received_seconds, 1e-4f);
    EXPECT_EQ(render.Statistics().newest_received_timestamp, step.timestamp);
    EXPECT_EQ(render.Statistics().bytes_received, bytes);
  }
}

// Reception adds every frame's step to the received seconds while other threads read the figures
// (the presentation thread to know when the buffer is full, the statistics thread to report). A
// step added by a separate read and write could be lost or seen half-made: read while frames of
// one second each arrive, the sum never goes back and ends with every step counted once.
TEST_F(LiveRenderTest, received_seconds_read_while_frames_arrive_never_go_back_nor_lose_a_step) {
  constexpr int kFrames = 300000;  // one second apart: every step adds exactly 1.0
  std::atomic<bool> done{false};
  std::thread reception([&] {
    for (int i = 0; i < kFrames; ++i) {
      render.PushFrame(MakeUnit(90000u + static_cast<std::uint32_t>(i) * 90000u, 1, 0));
    }
    done.store(true);
  });
  float seen = 0.0f;
  bool went_back = false;
  while (!done.load()) {
    const float now = render.Statistics().received_seconds;
    went_back = went_back || now < seen;
    seen = now;
  }
  reception.join();
  EXPECT_FALSE(went_back);
  EXPECT_EQ(render.Statistics().received_seconds, kFrames - 1.0f)
      << "the first frame has no step; every other counts once";
}

TEST_F(LiveRenderTest, stop_cuts_a_long_sleep_short_and_drains_the_queue) {
  StartLive(2.0f);
  PushRange(0, 10);
  EXPECT_EQ(render.Statistics().queued_bytes, 11 * kUnitBytes);
  render.Stop();  // the thread sleeps in buffering; time never advances
  EXPECT_TRUE(States().empty()) << "stopping while buffering announces no playing state";
  EXPECT_EQ(render.Statistics().queued_bytes, 0u);
  EXPECT_EQ(log.closes, 1);
  EXPECT_EQ(log.destroyed, 1);
  EXPECT_GE(counters.clears.load(), 1);
  EXPECT_EQ(render.Statistics().received_seconds, 0.0f);
}

}  // namespace
}  // namespace quorix::video::testing
