// The live pacing decision as a table: what the presentation thread does with a frame, given the
// catch-up state and what is known of the frame, and how long it then waits.
#include "video/present/live_pacing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

}  // namespace
}  // namespace quorix::video
