// When live sound plays, as tables of (state, moment) -> decision: the buffering start with the
// received count the real queue keeps, the late-packet catch-up, and the latency estimate.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/live_queue.h"
#include "audio/live_schedule.h"
#include "opus_test_media.h"

namespace quorix::audio {
namespace {

struct BufferCase {
  const char* name;
  float buffer_time;
  int packets_needed;  // the received count must exceed the buffer time, 20 ms per packet
};

class LiveBufferTest : public ::testing::TestWithParam<BufferCase> {};

// The count is the queue's own (float seconds added per packet), so the edge a buffer time falls
// on is the one the pipeline sees.
TEST_P(LiveBufferTest, the_sound_starts_with_the_packet_that_passes_the_buffer_time) {
  const BufferCase& c = GetParam();
  LiveQueue queue;
  const testing::Packet packet = testing::EncodeTone(1, 440.0, 8000.0)[0];
  for (int i = 1; i <= c.packets_needed; ++i) {
    queue.Push(testing::MakeFrame(packet, static_cast<std::uint32_t>(960 * i)), kLivePacketSeconds,
               0.0f);
    EXPECT_EQ(LiveBufferFilled(queue.received_seconds(), c.buffer_time), i == c.packets_needed)
        << "after packet " << i;
    if (i == c.packets_needed) break;
  }
  // The count restarts with every buffering, the packets stay queued.
  queue.RestartReceived();
  EXPECT_EQ(queue.received_seconds(), 0.0f);
  EXPECT_EQ(queue.size(), static_cast<std::size_t>(c.packets_needed));
}

INSTANTIATE_TEST_SUITE_P(
    BufferTimes, LiveBufferTest,
    ::testing::Values(BufferCase{"none", 0.0f, 1}, BufferCase{"tenth", 0.1f, 6},
                      BufferCase{"one_second", 1.0f, 51}, BufferCase{"two_seconds", 2.0f, 101},
                      BufferCase{"negative_starts_at_once", -1.0f, 1}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

TEST(LiveBufferFilled, a_negative_buffer_time_needs_nothing_received) {
  EXPECT_TRUE(LiveBufferFilled(0.0f, -0.5f));
  EXPECT_FALSE(LiveBufferFilled(0.0f, 0.0f));
  EXPECT_FALSE(LiveBufferFilled(0.5f, 0.5f));  // more than the buffer time, not as much
}

struct CatchUpCase {
  const char* name;
  LiveCatchUp before;
  LivePacketMoment moment;  // arrival, clock, buffer time, queued behind, received seconds
  LiveAction action;
  LiveCatchUp after;
};

class LiveCatchUpTest : public ::testing::TestWithParam<CatchUpCase> {};

TEST_P(LiveCatchUpTest, late_packets_go_only_while_more_than_a_buffer_time_is_behind_them) {
  const CatchUpCase& c = GetParam();
  LiveCatchUp state = c.before;
  EXPECT_EQ(DecideLivePacket(&state, c.moment), c.action);
  EXPECT_EQ(state.armed, c.after.armed);
  EXPECT_EQ(state.remembered_second, c.after.remembered_second);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LiveCatchUpTest,
    ::testing::Values(
        // Not armed within the first second: even a late packet plays.
        CatchUpCase{"unarmed_in_the_first_second_plays_late",
                    {false, 0},
                    {0.0, 5.0, 1.0f, 79, 0.5f},
                    LiveAction::kPlay,
                    {false, 0}},
        // A new whole second arms the check: 4 s late with 79 behind a 1 s buffer (50) goes.
        CatchUpCase{"a_new_second_arms_and_drops",
                    {false, 0},
                    {0.0, 5.0, 1.0f, 79, 1.2f},
                    LiveAction::kDrop,
                    {true, 1}},
        CatchUpCase{"armed_late_with_51_behind_drops",
                    {true, 1},
                    {0.0, 5.0, 1.0f, 51, 1.2f},
                    LiveAction::kDrop,
                    {true, 1}},
        // Exactly a buffer time's worth behind: the packet plays and the check disarms.
        CatchUpCase{"armed_late_with_50_behind_plays_and_disarms",
                    {true, 1},
                    {0.0, 5.0, 1.0f, 50, 1.2f},
                    LiveAction::kPlay,
                    {false, 1}},
        CatchUpCase{"armed_on_time_plays_and_stays_armed",
                    {true, 1},
                    {0.0, 0.5, 1.0f, 79, 1.2f},
                    LiveAction::kPlay,
                    {true, 1}},
        CatchUpCase{"exactly_a_buffer_time_old_is_on_time",
                    {true, 1},
                    {0.25, 1.25, 1.0f, 79, 1.2f},
                    LiveAction::kPlay,
                    {true, 1}},
        CatchUpCase{"a_packet_that_arrived_later_is_not_late",
                    {true, 1},
                    {1.2, 2.1, 1.0f, 79, 1.2f},
                    LiveAction::kPlay,
                    {true, 1}},
        CatchUpCase{"just_late_drops",
                    {true, 1},
                    {0.0, 1.01, 1.0f, 79, 1.2f},
                    LiveAction::kDrop,
                    {true, 1}},
        // The same whole second does not arm again after a disarm ...
        CatchUpCase{"the_same_second_stays_disarmed",
                    {false, 1},
                    {0.0, 5.0, 1.0f, 79, 1.9f},
                    LiveAction::kPlay,
                    {false, 1}},
        // ... the next one does.
        CatchUpCase{"the_next_second_arms_again",
                    {false, 1},
                    {0.0, 5.0, 1.0f, 79, 2.0f},
                    LiveAction::kDrop,
                    {true, 2}},
        // A device buffer starts with the remembered second at 0: any second but 0 arms.
        CatchUpCase{"a_new_device_buffer_arms_after_the_first_second",
                    {false, 0},
                    {0.0, 5.0, 1.0f, 79, 3.5f},
                    LiveAction::kDrop,
                    {true, 3}},
        // No buffer time: anything older than the clock is late, and nothing may stay behind.
        CatchUpCase{"zero_buffer_drops_with_one_behind",
                    {true, 1},
                    {0.0, 0.1, 0.0f, 1, 1.0f},
                    LiveAction::kDrop,
                    {true, 1}},
        CatchUpCase{"zero_buffer_keeps_the_last",
                    {true, 1},
                    {0.0, 0.1, 0.0f, 0, 1.0f},
                    LiveAction::kPlay,
                    {false, 1}}),
    [](const ::testing::TestParamInfo<CatchUpCase>& info) { return info.param.name; });

struct LatencyCase {
  const char* name;
  std::uint32_t newest;
  std::uint32_t current;
  std::int32_t pcm_left_bytes;
  float seconds;
};

class LiveLatencyTest : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(LiveLatencyTest, is_the_timestamps_apart_plus_the_pcm_left_over) {
  const LatencyCase& c = GetParam();
  EXPECT_NEAR(LiveLatencySeconds(c.newest, c.current, c.pcm_left_bytes), c.seconds, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveLatencyTest,
    ::testing::Values(LatencyCase{"twenty_packets_behind", 29 * 960, 9 * 960, 0, 0.4f},
                      LatencyCase{"with_half_a_packet_left", 29 * 960, 10 * 960, 1920, 0.39f},
                      LatencyCase{"caught_up", 960, 960, 0, 0.0f},
                      // The RTP clock wraps: 356 samples apart, not four billion.
                      LatencyCase{"across_the_wrap", 100, 0xFFFFFF00u, 0, 356 / 48000.0f}),
    [](const ::testing::TestParamInfo<LatencyCase>& info) { return info.param.name; });

TEST(LiveQueue, a_new_cycle_starts_without_packets_drops_or_position) {
  LiveQueue queue;
  const testing::Packet packet = testing::EncodeTone(1, 440.0, 8000.0)[0];
  for (std::uint32_t i = 0; i < LiveQueue::kMaxPackets + 3; ++i) {
    queue.Push(testing::MakeFrame(packet, 960 * i), kLivePacketSeconds, 60.0f);
  }
  EXPECT_EQ(queue.size(), LiveQueue::kMaxPackets);
  EXPECT_EQ(queue.dropped(), 3);
  EXPECT_NEAR(queue.position(), 60.0f + (LiveQueue::kMaxPackets + 3) * 0.02f, 1e-2f);
  std::size_t remaining = 0;
  const video::MediaFramePtr oldest = queue.Pop(&remaining);
  ASSERT_NE(oldest, nullptr);
  EXPECT_EQ(oldest->rtp_timestamp, 3u * 960u) << "the oldest three went";
  EXPECT_EQ(remaining, LiveQueue::kMaxPackets - 1);

  queue.Clear();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.dropped(), 0);
  EXPECT_EQ(queue.position(), 0.0f);
  EXPECT_EQ(queue.Pop(&remaining), nullptr);
  EXPECT_EQ(remaining, 0u);
}

enum class Leave { kPop, kClear };

struct LeaveCase {
  const char* name;
  Leave leave;
  std::vector<std::size_t> played;  // the packets taken after the ones that left
};

class LiveQueueLeaveTest : public ::testing::TestWithParam<LeaveCase> {};

// Packets decoded ahead that leave the queue unplayed take their share of the decoder state with
// them: what plays afterwards is what a decoder that never saw them makes.
TEST_P(LiveQueueLeaveTest, packets_decoded_ahead_that_leave_unplayed_leave_no_trace) {
  const LeaveCase& c = GetParam();
  const std::vector<testing::Packet> packets = testing::EncodeTone(16, 440.0, 8000.0);
  LiveQueue queue;
  ASSERT_TRUE(queue.OpenDecoder());
  auto push = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      queue.Push(testing::MakeFrame(packets[i], static_cast<std::uint32_t>(960 * i)),
                 kLivePacketSeconds, 0.0f);
    }
  };
  push(0, 10);
  ASSERT_EQ(queue.DecodeAhead(), LiveQueue::kDecodeAheadPackets);
  EXPECT_EQ(queue.decoded_ahead(), LiveQueue::kDecodeAheadPackets);
  if (c.leave == Leave::kPop) {
    std::size_t remaining = 0;
    ASSERT_NE(queue.Pop(&remaining), nullptr);
    EXPECT_EQ(remaining, 9u);
  } else {
    queue.Clear();
    push(10, packets.size());
  }
  EXPECT_EQ(queue.decoded_ahead(), 0u);
  queue.DecodeAhead();

  PcmBuffer pcm;
  LiveCatchUp catch_up;  // not armed, and under a second received: every packet plays
  std::vector<testing::Packet> sequence;
  for (const std::size_t i : c.played) {
    const LiveQueue::Taken taken = queue.Take(&catch_up, LivePacketMoment{}, &pcm);
    ASSERT_EQ(taken.kind, LiveQueue::Taken::kPlayed);
    EXPECT_EQ(taken.rtp_timestamp, 960u * i);
    sequence.push_back(packets[i]);
  }
  EXPECT_EQ(queue.Take(&catch_up, LivePacketMoment{}, &pcm).kind, LiveQueue::Taken::kEmpty);
  const testing::Pcm expected = testing::Concat(testing::ReferenceDecodeEach(sequence));
  ASSERT_EQ(static_cast<std::size_t>(pcm.fill()), expected.size());
  testing::Pcm out(expected.size());
  pcm.Take(out.data(), pcm.fill());
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LiveQueueLeaveTest,
    ::testing::Values(LeaveCase{"the_oldest_popped", Leave::kPop, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                      LeaveCase{"all_cleared", Leave::kClear, {10, 11, 12, 13, 14, 15}}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorix::audio
