// The live pacing decision as a table: what the presentation thread does with a frame, given the
// catch-up state and what is known of the frame, and how long it then waits.
#include "video/present/live_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quorix::video {
namespace {

constexpr std::uint32_t kBase = 900000;
constexpr std::uint32_t kFrame = 3600;  // 40 ms at 90 kHz
constexpr std::uint32_t Seconds(double s) { return static_cast<std::uint32_t>(s * 90000); }

struct TicksCase {
  const char* name;
  std::uint32_t later, earlier, ticks;
};

const TicksCase kTicksCases[] = {
    {"a_frame_step", kBase + kFrame, kBase, kFrame},
    {"a_step_across_the_32_bit_wrap", 1800, 0xFFFFFFFFu - 1799, 3600},
    {"a_step_backwards_counts_nothing", kBase, kBase + kFrame, 0},
    {"half_the_clock_ahead_is_a_step_backwards", kBase + 0x80000000u, kBase, 0},
    {"just_under_half_the_clock_is_a_step", kBase + 0x7FFFFFFFu, kBase, 0x7FFFFFFFu},
    {"a_zero_later_timestamp_counts_nothing", 0, kBase, 0},
    {"a_zero_earlier_timestamp_counts_nothing", kBase, 0, 0},
};

class ForwardTicksTest : public ::testing::TestWithParam<TicksCase> {};

TEST_P(ForwardTicksTest, steps_forward_on_the_rtp_clock) {
  const TicksCase& c = GetParam();
  EXPECT_EQ(ForwardTicks(c.later, c.earlier), c.ticks);
  EXPECT_DOUBLE_EQ(ForwardSeconds(c.later, c.earlier), c.ticks / 90000.0);
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardTicksTest, ::testing::ValuesIn(kTicksCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct DecisionCase {
  const char* name;
  LiveCatchUp state;
  LiveFrameFacts frame;
  LiveDecision::Action action;
  double interval_s;
  LiveCatchUp after;  // previous_shown is always the frame's timestamp
};

// A frame `lag` seconds behind the newest received one.
LiveFrameFacts Frame(double lag, float buffer, float received, bool key = false, bool h264 = true) {
  return LiveFrameFacts{kBase, kBase + Seconds(lag), buffer, received, key, h264};
}

const DecisionCase kDecisionCases[] = {
    // Nothing shown yet: no interval to wait.
    {"the_first_frame_is_shown_with_no_interval",
     {},
     Frame(0.0, 0.0f, 0.0f),
     LiveDecision::kShow,
     0.0,
     {false, false, 0, 0}},
    {"a_frame_after_the_previous_one_waits_its_step",
     {false, false, 0, kBase - kFrame},
     Frame(0.1, 1.0f, 0.5f),
     LiveDecision::kShow,
     0.04,
     {false, false, 0, 0}},
    {"the_step_from_before_the_32_bit_wrap",
     {false, false, 0, 0xFFFFFFFFu - 1799},
     LiveFrameFacts{1800, 1800, 0.0f, 0.0f, false, true},
     LiveDecision::kShow,
     0.04,
     {false, false, 0, 0}},
    {"a_step_backwards_waits_nothing",
     {false, false, 0, kBase + 4 * kFrame},
     Frame(0.0, 0.0f, 0.0f),
     LiveDecision::kShow,
     0.0,
     {false, false, 0, 0}},
    // A new whole received second arms the check; a lag within the buffer time plus the margin
    // disarms it again at once.
    {"a_new_second_checks_a_lag_within_the_margin_and_keeps_showing",
     {false, false, 0, kBase - kFrame},
     Frame(1.6, 1.5f, 1.2f),
     LiveDecision::kShow,
     0.04,
     {false, false, 1, 0}},
    // Beyond the margin, dropping starts (and drops wait for nothing).
    {"a_new_second_with_a_lag_beyond_the_margin_drops",
     {false, false, 0, kBase - kFrame},
     Frame(1.8, 1.5f, 1.2f),
     LiveDecision::kDrop,
     0.0,
     {true, true, 1, 0}},
    // The check is made once per whole second: within the same second a lag goes unchecked.
    {"within_the_same_second_a_lag_goes_unchecked",
     {false, false, 1, kBase - kFrame},
     Frame(1.8, 1.5f, 1.9f),
     LiveDecision::kShow,
     0.04,
     {false, false, 1, 0}},
    {"an_armed_check_stays_while_the_lag_is_beyond_the_margin",
     {true, false, 1, kBase - kFrame},
     Frame(2.0, 1.5f, 1.9f),
     LiveDecision::kDrop,
     0.0,
     {true, true, 1, 0}},
    // Dropping goes on up to a key frame that is back within the buffer time.
    {"dropping_goes_on_over_frames_that_are_no_key",
     {true, true, 1, kBase - kFrame},
     Frame(1.5, 1.5f, 1.9f, false),
     LiveDecision::kDrop,
     0.0,
     {false, true, 1, 0}},
    {"dropping_goes_on_over_a_key_frame_still_behind_the_buffer",
     {true, true, 1, kBase - kFrame},
     Frame(1.6, 1.5f, 1.9f, true),
     LiveDecision::kDrop,
     0.0,
     {false, true, 1, 0}},
    {"h264_resumes_at_a_key_frame_within_the_buffer_and_disarms",
     {true, true, 1, kBase - kFrame},
     Frame(1.5, 1.5f, 1.9f, true, true),
     LiveDecision::kShow,
     0.04,
     {false, false, 1, 0}},
    {"av1_resumes_at_its_key_frame_within_the_buffer",
     {true, true, 1, kBase - kFrame},
     Frame(1.5, 1.5f, 1.9f, true, false),
     LiveDecision::kShow,
     0.04,
     {false, false, 1, 0}},
};

class LiveDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(LiveDecisionTest, shows_or_drops_and_moves_the_catch_up_on) {
  const DecisionCase& c = GetParam();
  LiveCatchUp state = c.state;
  const LiveDecision decision = DecideLiveFrame(state, c.frame);
  EXPECT_EQ(decision.action, c.action);
  EXPECT_NEAR(decision.interval_s, c.interval_s, 1e-12);
  EXPECT_NEAR(decision.latency_s,
              static_cast<float>(ForwardSeconds(c.frame.newest_received, c.frame.timestamp)),
              1e-6f);
  LiveCatchUp expected = c.after;
  expected.previous_shown = c.frame.timestamp;
  EXPECT_EQ(state, expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LiveDecisionTest, ::testing::ValuesIn(kDecisionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveCatchUp, a_new_round_forgets_the_catch_up_but_not_the_second_it_last_checked) {
  LiveCatchUp state{true, true, 7, kBase};
  state.StartRound();
  EXPECT_EQ(state, (LiveCatchUp{false, false, 7, 0}));
  // The received seconds start again from 0: the next frame is checked at once.
  const LiveDecision decision = DecideLiveFrame(state, Frame(1.8, 1.5f, 0.0f));
  EXPECT_EQ(decision.action, LiveDecision::kDrop);
}

struct WaitCase {
  const char* name;
  LiveDecision decision;
  float buffer_s;
  double render_s;
  std::uint32_t min_ms, max_ms;
};

const WaitCase kWaitCases[] = {
    {"a_shown_frame_waits_its_interval", {LiveDecision::kShow, 0.0f, 0.04}, 0.0f, 0.0, 40, 40},
    // ceil of 25 ms, give or take the binary fraction
    {"less_the_time_its_rendering_took", {LiveDecision::kShow, 0.0f, 0.04}, 0.0f, 0.015, 25, 26},
    {"rendering_longer_than_the_interval_waits_nothing",
     {LiveDecision::kShow, 0.0f, 0.04},
     0.0f,
     0.05,
     0,
     0},
    {"no_interval_waits_nothing", {LiveDecision::kShow, 0.0f, 0.0}, 1.0f, 0.0, 0, 0},
    {"a_dropped_frame_waits_nothing", {LiveDecision::kDrop, 2.0f, 0.0}, 1.5f, 0.0, 0, 0},
    // Behind the newest frame by more than the interval and the buffer time: the next follows.
    {"far_behind_the_newest_frame_waits_nothing",
     {LiveDecision::kShow, 1.55f, 0.04},
     1.5f,
     0.0,
     0,
     0},
    {"within_the_interval_and_the_buffer_waits",
     {LiveDecision::kShow, 1.5f, 0.04},
     1.5f,
     0.0,
     40,
     40},
};

class LiveWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(LiveWaitTest, waits_what_is_left_of_the_interval) {
  const WaitCase& c = GetParam();
  const std::uint32_t ms = LiveWaitMs(c.decision, c.buffer_s, c.render_s);
  EXPECT_GE(ms, c.min_ms);
  EXPECT_LE(ms, c.max_ms);
}

INSTANTIATE_TEST_SUITE_P(Table, LiveWaitTest, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Pacing by the pictures a reordering decoder hands on. A sender stamps each unit with its
// picture's presentation time; in decoding order (I0 P4 B2 B1 B3 P8 ...) the stamps go back and
// forth, the decoder hands the pictures on rising, a few units late. Each step: the unit taken,
// the picture its decoding handed on (-1: none), whether that picture is drawn and how long is
// then waited for it.
struct PictureStep {
  std::uint32_t unit;  // in frames from kBase
  int picture;         // in frames from kBase; -1: none
  bool drop = false;   // the unit is dropped while catching up (not decoded)
  bool drawn = false;
  std::uint32_t interval_frames = 0;
};

struct PictureCase {
  const char* name;
  std::vector<PictureStep> steps;
};

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.name; }

const PictureCase kPictureCases[] = {
    {"b_frames_are_shown_one_interval_apart_in_display_order",
     {{0, -1, false, false, 0},
      {4, -1, false, false, 0},
      {2, 0, false, true, 0},
      {1, 1, false, true, 1},
      {3, 2, false, true, 1},
      {8, 3, false, true, 1},
      {6, 4, false, true, 1},
      {5, 5, false, true, 1},
      {7, 6, false, true, 1}}},
    {"without_reordering_each_unit_paces_by_its_own_picture",
     {{0, 0, false, true, 0},
      {1, 1, false, true, 1},
      {2, 2, false, true, 1},
      {4, 4, false, true, 2}}},
    {"a_unit_without_a_picture_leaves_its_time_to_the_next_picture",
     {{0, 0, false, true, 0}, {1, -1, false, false, 0}, {2, 2, false, true, 2}}},
    {"pictures_held_across_dropped_units_are_late_and_not_drawn",
     {{0, 0, false, true, 0},
      {8, -1, true, false, 0},
      {6, -1, true, false, 0},
      {12, 5, false, false, 0},    // held back from before the drop
      {10, 12, false, true, 6}}},  // from the last dropped unit
    {"a_unit_whose_stamps_restart_still_shows_its_own_picture",
     {{40, 40, false, true, 0}, {1, 1, false, true, 0}, {2, 2, false, true, 1}}},
};

class PacePictureTest : public ::testing::TestWithParam<PictureCase> {};

TEST_P(PacePictureTest, draws_rising_pictures_at_their_own_intervals) {
  LiveCatchUp state;
  int index = 0;
  for (const PictureStep& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(index++));
    const std::uint32_t before = state.previous_shown;
    LiveFrameFacts facts;
    facts.timestamp = kBase + step.unit * kFrame;
    facts.newest_received = facts.timestamp;
    LiveDecision decision = DecideLiveFrame(state, facts);
    ASSERT_EQ(decision.action, LiveDecision::kShow);
    bool drawn = false;
    if (step.drop) {
      // What DecideLiveFrame does for a dropped unit: it becomes the previous frame.
      state.previous_shown = facts.timestamp;
    } else if (step.picture < 0) {
      PaceWithoutPicture(state, before, decision);
    } else {
      const std::uint32_t picture = kBase + static_cast<std::uint32_t>(step.picture) * kFrame;
      drawn = PacePicture(state, before, facts.timestamp, picture, decision);
    }
    EXPECT_EQ(drawn, step.drawn);
    if (!step.drop) {
      EXPECT_DOUBLE_EQ(decision.interval_s, step.interval_frames * kFrame / 90000.0);
      EXPECT_EQ(LiveWaitMs(decision, 0.0f, 0.0), step.interval_frames * 40u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PacePictureTest, ::testing::ValuesIn(kPictureCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix::video
