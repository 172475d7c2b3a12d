// The live pipeline against a scripted output: the test is the output's render thread (it calls
// OnRender with a clock it chooses) and drives the arrival clock, so nothing depends on speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/audio_render.h"
#include "opus_test_media.h"
#include "scripted_render_test.h"

namespace quorix::audio {
namespace {

using testing::EncodeTone;
using testing::Packet;
using testing::Pcm;
using testing::ReferenceDecode;
using testing::ReferenceDecodeEach;
using testing::ScriptedOutput;
using testing::WaitUntil;
using Phase = AudioOutputRunner::Phase;

constexpr int kPlaying = 1;
constexpr int kBuffering = 2;

std::atomic<std::int64_t> g_wall_clock_ms{1'700'000'000'000};
std::int64_t TestWallClock() { return g_wall_clock_ms.load(); }

// The waveform level of each packet's PCM, as the pipeline reports them.
std::vector<std::int16_t> LevelsOf(const std::vector<Pcm>& parts) {
  std::vector<std::int16_t> levels;
  for (const Pcm& part : parts) {
    levels.push_back(AudioDecoder::WaveformLevel(reinterpret_cast<const std::int16_t*>(part.data()),
                                                 static_cast<int>(part.size() / 2)));
  }
  return levels;
}

class LiveRenderTest : public testing::ScriptedRenderTest {
 protected:
  LiveRenderTest() : ScriptedRenderTest(kSessionModeLive, &TestWallClock) {}

  // Starts the pipeline and brings the playout thread to the buffering phase: the output has been
  // started and has rendered once (silence), and received seconds count from 0.
  void StartAndReachBuffering(float buffer_time, int expected_starts = 1) {
    render_->set_buffer_time(buffer_time);
    ASSERT_TRUE(render_->Start());
    ASSERT_TRUE(WaitUntil([&] {
      return ScriptedOutput::Starts(state_.get()) >= expected_starts &&
             ScriptedOutput::Running(state_.get());
    }));
    const Pcm silence = Render(3840, 0.0);
    ASSERT_EQ(silence.size(), 3840u);
    EXPECT_TRUE(testing::AllZero(silence.data(), silence.size()));
    ASSERT_TRUE(WaitUntil([&] { return render_->stats().playout_phase == Phase::kBuffering; }));
  }

  void Push(const std::vector<Packet>& packets, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      render_->PushPacket(testing::MakeFrame(packets[i], static_cast<std::uint32_t>(960 * i)));
    }
  }

  bool WaitForPhase(Phase phase) {
    return WaitUntil([&] { return render_->stats().playout_phase == phase; });
  }
};

TEST_F(LiveRenderTest, hands_out_exactly_what_libopus_decodes_with_a_level_per_packet) {
  const std::vector<Packet> packets = EncodeTone(50, 523.25, 9000.0, 0.7);
  StartAndReachBuffering(0.0f);
  Push(packets, 0, packets.size());
  ASSERT_TRUE(recorder_.WaitForStates(1));
  ASSERT_TRUE(WaitUntil([&] { return render_->stats().ready; }));

  // 25 ms device buffers do not line up with the 20 ms packets, so PCM is carried over.
  Pcm out;
  for (int i = 0; i < 40; ++i) {
    const Pcm piece = Render(4800, 0.0);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  const std::vector<Pcm> reference = ReferenceDecodeEach(packets);
  EXPECT_EQ(out, testing::Concat(reference));

  EXPECT_EQ(recorder_.levels(), LevelsOf(reference));
  EXPECT_EQ(recorder_.states(), std::vector<int>{kPlaying});
  EXPECT_EQ(render_->stats().dropped_packets, 0);
}

struct BufferCase {
  float buffer_time;
  int packets_needed;  // received seconds must exceed the buffer time, 20 ms per packet
};

class LiveBufferingTest : public LiveRenderTest,
                          public ::testing::WithParamInterface<BufferCase> {};

TEST_P(LiveBufferingTest, sound_starts_once_more_than_the_buffer_time_has_arrived) {
  const BufferCase& c = GetParam();
  const std::vector<Packet> packets = EncodeTone(c.packets_needed, 440.0, 8000.0);
  StartAndReachBuffering(c.buffer_time);
  Push(packets, 0, static_cast<std::size_t>(c.packets_needed - 1));
  // One packet short: nothing reported yet. (Which packet passes the buffer time is the live
  // schedule's decision, tested as a table; here the pipeline acts on it.)
  EXPECT_TRUE(recorder_.states().empty());
  EXPECT_FALSE(render_->stats().ready);

  Push(packets, static_cast<std::size_t>(c.packets_needed - 1),
       static_cast<std::size_t>(c.packets_needed));
  ASSERT_TRUE(recorder_.WaitForStates(1));
  EXPECT_EQ(recorder_.states(), std::vector<int>{kPlaying});
  ASSERT_TRUE(WaitUntil([&] { return render_->stats().ready; }));
  const Pcm first = Render(3840, 0.0);
  EXPECT_EQ(first, ReferenceDecodeEach({packets[0]})[0]);
}

INSTANTIATE_TEST_SUITE_P(BufferTimes, LiveBufferingTest,
                         ::testing::Values(BufferCase{0.0f, 1}, BufferCase{0.1f, 6},
                                           BufferCase{1.0f, 51}, BufferCase{2.0f, 101}));

struct LateCase {
  const char* name;
  int queued;          // packets queued before the render
  double clock;        // output clock of the render, seconds (every packet arrived at 0)
  int expected_drops;  // the first packet that plays is packet expected_drops
};

class LiveLatePacketTest : public LiveRenderTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LiveLatePacketTest, late_packets_go_only_while_more_than_a_buffer_time_is_queued) {
  const LateCase& c = GetParam();
  const std::vector<Packet> packets = EncodeTone(c.queued, 330.0, 8000.0);
  StartAndReachBuffering(1.0f);
  Push(packets, 0, static_cast<std::size_t>(c.queued));  // the arrival clock stands still
  ASSERT_TRUE(recorder_.WaitForStates(1));
  ASSERT_TRUE(WaitUntil([&] { return render_->stats().ready; }));

  const Pcm out = Render(3840, c.clock);
  EXPECT_EQ(render_->stats().dropped_packets, c.expected_drops);
  // The decoder has seen nothing before, so the first played packet decodes as from a fresh one.
  EXPECT_EQ(out, ReferenceDecodeEach({packets[static_cast<std::size_t>(c.expected_drops)]})[0]);
  EXPECT_EQ(recorder_.level_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Lateness, LiveLatePacketTest,
    ::testing::Values(
        // 1.0 s buffer: a packet more than 1 s late goes while more than 50 are queued behind it.
        LateCase{"late_with_79_behind_drops_down_to_50", 80, 5.0, 29},
        LateCase{"late_with_exactly_50_behind_keeps_all", 51, 5.0, 0},
        LateCase{"on_time_keeps_all", 80, 0.5, 0},
        LateCase{"just_within_the_buffer_time_keeps_all", 80, 0.99, 0}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return info.param.name; });

struct AheadCase {
  const char* name;
  std::vector<double> clocks;       // output clock of each 20 ms device buffer, seconds
  std::vector<std::size_t> played;  // the packet each buffer plays
  std::int64_t drops;
  std::uint64_t decodes_on_render;  // packets nothing had decoded ahead
};

class LiveDecodeAheadTest : public LiveRenderTest,
                            public ::testing::WithParamInterface<AheadCase> {};

// The playout thread decodes the oldest packets before the device asks for them. Whatever the
// late check then drops leaves no trace: the sound is what a decoder that saw only the played
// packets makes, with their levels.
TEST_P(LiveDecodeAheadTest, sound_decoded_ahead_equals_decoding_only_what_plays) {
  const AheadCase& c = GetParam();
  const std::vector<Packet> packets = EncodeTone(80, 330.0, 8000.0);
  StartAndReachBuffering(1.0f);
  Push(packets, 0, packets.size());  // the arrival clock stands still
  ASSERT_TRUE(recorder_.WaitForStates(1));
  ASSERT_TRUE(
      WaitUntil([&] { return render_->stats().decodes_ahead >= LiveQueue::kDecodeAheadPackets; }));

  Pcm out;
  for (const double clock : c.clocks) {
    const Pcm piece = Render(3840, clock);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  std::vector<Packet> sequence;
  for (const std::size_t i : c.played) sequence.push_back(packets[i]);
  const std::vector<Pcm> reference = ReferenceDecodeEach(sequence);
  EXPECT_EQ(out, testing::Concat(reference));
  EXPECT_EQ(recorder_.levels(), LevelsOf(reference));
  EXPECT_EQ(render_->stats().dropped_packets, c.drops);
  EXPECT_EQ(render_->stats().decodes_on_render, c.decodes_on_render);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveDecodeAheadTest,
    ::testing::Values(
        // On time: both buffers copy what was decoded ahead.
        AheadCase{"on_time", {0.5, 0.5}, {0, 1}, 0, 0},
        // 1.0 s buffer, clock 5 s: packets 0..28 go (more than 50 behind each); packet 29 plays
        // as from a fresh decoder although 0..7 had been decoded.
        AheadCase{"late_from_the_start", {5.0}, {29}, 29, 1},
        // Packet 0 plays, then 1..28 go: packet 29 carries on from packet 0 alone.
        AheadCase{"late_after_a_played_packet", {0.5, 5.0}, {0, 29}, 28, 1}),
    [](const ::testing::TestParamInfo<AheadCase>& info) { return info.param.name; });

TEST_F(LiveRenderTest, arrival_offsets_come_from_the_wall_clock_since_the_first_packet) {
  // Packet 0 arrives at 0.0 s and the rest 1.2 s later on the wall clock: with the output clock at
  // 2.1 s and a 1.0 s buffer, packet 0 is 1.1 s old (late) and packet 1 only 0.9 s (not late). Only
  // with 51 and more packets queued behind packet 0 may it go.
  const std::vector<Packet> packets = EncodeTone(60, 330.0, 8000.0);
  StartAndReachBuffering(1.0f);
  Push(packets, 0, 1);
  g_wall_clock_ms += 1200;
  Push(packets, 1, packets.size());
  ASSERT_TRUE(recorder_.WaitForStates(1));
  ASSERT_TRUE(WaitUntil([&] { return render_->stats().ready; }));
  const Pcm out = Render(3840, 2.1);
  EXPECT_EQ(render_->stats().dropped_packets, 1);
  EXPECT_EQ(out, ReferenceDecodeEach({packets[1]})[0]);
}

TEST_F(LiveRenderTest, a_device_change_rebuffers_with_new_packets_only) {
  const std::vector<Packet> before = EncodeTone(30, 440.0, 8000.0);
  const std::vector<Packet> after = EncodeTone(11, 880.0, 12000.0);
  StartAndReachBuffering(0.2f);
  Push(before, 0, before.size());  // 30 packets queued, none rendered
  ASSERT_TRUE(recorder_.WaitForStates(1));

  ScriptedOutput::DeviceChanged(state_.get());
  ASSERT_TRUE(recorder_.WaitForStates(2));
  EXPECT_EQ(recorder_.states(), (std::vector<int>{kPlaying, kBuffering}));
  // The output was stopped and started again; the new cycle buffers from zero.
  ASSERT_TRUE(WaitUntil([&] { return ScriptedOutput::Starts(state_.get()) == 2; }));
  EXPECT_GE(ScriptedOutput::Stops(state_.get()), 1);
  ASSERT_TRUE(WaitForPhase(Phase::kBuffering));

  for (std::size_t i = 0; i < 10; ++i) {
    render_->PushPacket(testing::MakeFrame(after[i], static_cast<std::uint32_t>(100000 + 960 * i)));
  }
  EXPECT_EQ(recorder_.states().size(), 2u);  // 10 of the 11 needed for 0.2 s
  render_->PushPacket(testing::MakeFrame(after[10], 100000 + 960 * 10));
  ASSERT_TRUE(recorder_.WaitForStates(3));
  EXPECT_EQ(recorder_.states(), (std::vector<int>{kPlaying, kBuffering, kPlaying}));
  ASSERT_TRUE(WaitUntil([&] { return render_->stats().ready; }));

  // The 30 packets from before the change are gone: what plays is the new packets, decoded by a
  // decoder that has seen nothing else.
  Pcm out;
  for (int i = 0; i < 11; ++i) {
    const Pcm piece = Render(3840, 0.0);
    out.insert(out.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(out, ReferenceDecode(after));
}

TEST_F(LiveRenderTest, without_a_device_nothing_is_reported_until_a_device_appears) {
  state_->fail_start = true;
  const std::vector<Packet> packets = EncodeTone(1, 440.0, 8000.0);
  render_->set_buffer_time(0.0f);
  ASSERT_TRUE(render_->Start());
  ASSERT_TRUE(WaitUntil([&] { return ScriptedOutput::Starts(state_.get()) == 1; }));
  for (int i = 0; i < 20; ++i) {
    render_->PushPacket(testing::MakeFrame(packets[0], static_cast<std::uint32_t>(960 * i)));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(render_->stats().playout_phase, Phase::kWaitingForRender);
  EXPECT_TRUE(recorder_.states().empty());
  EXPECT_EQ(ScriptedOutput::Starts(state_.get()), 1);

  // The failed output still watches for devices; a new one ends the wait and starts it again.
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fail_start = false;
  }
  ScriptedOutput::DeviceChanged(state_.get());
  ASSERT_TRUE(WaitUntil([&] {
    return ScriptedOutput::Starts(state_.get()) == 2 && ScriptedOutput::Running(state_.get());
  }));
  EXPECT_GE(ScriptedOutput::Stops(state_.get()), 1);  // the failed start was cleaned up first
}

struct IdleWaitCase {
  const char* name;
  bool output_fails;  // no device: the thread waits for one to appear
  Phase phase;        // where the thread then waits
};

class LiveIdleWaitTest : public LiveRenderTest,
                         public ::testing::WithParamInterface<IdleWaitCase> {};

// A playout thread with nothing to do waits on its event: it wakes for packets, device changes
// and Stop, not with the passing of time. (A thread that polled would count hundreds of waits in
// the pause below; a slow machine can only make it count fewer.)
TEST_P(LiveIdleWaitTest, the_playout_thread_waits_without_polling) {
  const IdleWaitCase& c = GetParam();
  state_->fail_start = c.output_fails;
  render_->set_buffer_time(0.5f);
  ASSERT_TRUE(render_->Start());
  if (!c.output_fails) {
    ASSERT_TRUE(WaitUntil([&] { return ScriptedOutput::Running(state_.get()); }));
    Render(3840, 0.0);  // the first device buffer ends the wait for the device
  }
  ASSERT_TRUE(WaitForPhase(c.phase));
  const std::uint64_t before = render_->stats().playout_waits;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(render_->stats().playout_waits - before, 1u);
  EXPECT_EQ(render_->stats().playout_phase, c.phase);
  EXPECT_EQ(ScriptedOutput::Starts(state_.get()), 1);  // no retry loop without a device event

  // An event still gets through: a packet while buffering, a device while there was none.
  if (c.output_fails) {
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->fail_start = false;
    }
    ScriptedOutput::DeviceChanged(state_.get());
    ASSERT_TRUE(WaitUntil([&] { return ScriptedOutput::Starts(state_.get()) == 2; }));
  } else {
    const std::vector<Packet> packets = EncodeTone(26, 440.0, 8000.0);
    Push(packets, 0, packets.size());
    ASSERT_TRUE(recorder_.WaitForStates(1));
    EXPECT_EQ(recorder_.states(), std::vector<int>{kPlaying});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, LiveIdleWaitTest,
    ::testing::Values(IdleWaitCase{"for_a_device", true, Phase::kWaitingForRender},
                      IdleWaitCase{"for_packets", false, Phase::kBuffering}),
    [](const ::testing::TestParamInfo<IdleWaitCase>& info) { return info.param.name; });

// The render callback never waits for packets: a device buffer the queue cannot fill comes back
// at once with what there is, and the rest silent.
TEST_F(LiveRenderTest, a_short_queue_gives_what_there_is_and_silence_without_waiting) {
  const std::vector<Packet> packets = EncodeTone(1, 440.0, 8000.0);
  StartAndReachBuffering(0.0f);
  Push(packets, 0, 1);
  ASSERT_TRUE(recorder_.WaitForStates(1));
  ASSERT_TRUE(WaitUntil([&] { return render_->stats().ready; }));
  const Pcm out = Render(3 * 3840, 0.0);  // the test is the device thread: a wait never returns
  ASSERT_EQ(out.size(), 3u * 3840u);
  const Pcm packet = ReferenceDecodeEach({packets[0]})[0];
  EXPECT_TRUE(std::equal(packet.begin(), packet.end(), out.begin()));
  EXPECT_TRUE(testing::AllZero(out.data() + 3840, 2 * 3840));
  const Pcm next = Render(3840, 0.0);
  EXPECT_TRUE(testing::AllZero(next.data(), next.size()));
}

TEST_F(LiveRenderTest, stop_ends_the_wait_for_a_device_that_never_comes) {
  state_->fail_start = true;
  render_->set_buffer_time(0.5f);
  ASSERT_TRUE(render_->Start());
  ASSERT_TRUE(WaitUntil([&] { return ScriptedOutput::Starts(state_.get()) == 1; }));
  render_->Stop();
  EXPECT_FALSE(render_->started());
  EXPECT_EQ(render_->stats().playout_phase, Phase::kIdle);
  EXPECT_EQ(ScriptedOutput::Stops(state_.get()), 1);
  EXPECT_TRUE(recorder_.states().empty());
}

TEST_F(LiveRenderTest, a_queue_nobody_drains_is_bounded_and_counts_what_it_drops) {
  state_->fail_start = true;
  const std::vector<Packet> packets = EncodeTone(1, 440.0, 8000.0);
  render_->set_buffer_time(0.0f);
  ASSERT_TRUE(render_->Start());
  ASSERT_TRUE(WaitForPhase(Phase::kWaitingForRender));
  const std::size_t extra = 7;
  for (std::size_t i = 0; i < LiveQueue::kMaxPackets + extra; ++i) {
    render_->PushPacket(testing::MakeFrame(packets[0], static_cast<std::uint32_t>(960 * i)));
  }
  EXPECT_EQ(render_->stats().dropped_packets, static_cast<std::int64_t>(extra));
}

TEST_F(LiveRenderTest, a_queue_of_large_packets_is_bounded_by_bytes_first) {
  // Packets of 8 KiB (the largest a frame carries): 4 MiB hold 512 of them.
  state_->fail_start = true;
  Packet large = EncodeTone(1, 440.0, 8000.0)[0];
  large.resize(8192, 0);
  render_->set_buffer_time(0.0f);
  ASSERT_TRUE(render_->Start());
  ASSERT_TRUE(WaitForPhase(Phase::kWaitingForRender));
  for (std::uint32_t i = 0; i < 600; ++i) render_->PushPacket(testing::MakeFrame(large, 960 * i));
  EXPECT_EQ(render_->stats().queued_packets, LiveQueue::kMaxBytes / 8192);
  EXPECT_EQ(render_->stats().dropped_packets, 600 - 512);
}

TEST_F(LiveRenderTest, a_device_buffer_larger_than_the_pcm_buffer_is_filled_completely) {
  // 2.2 s of packets and a 400,000-byte (2.08 s) device buffer: more than the 192,000-byte PCM
  // buffer can hold at once.
  const std::vector<Packet> packets = EncodeTone(110, 440.0, 8000.0);
  StartAndReachBuffering(0.0f);
  Push(packets, 0, packets.size());
  ASSERT_TRUE(recorder_.WaitForStates(1));
  ASSERT_TRUE(WaitUntil([&] { return render_->stats().ready; }));
  const Pcm out = Render(400000, 0.0);
  const Pcm reference = ReferenceDecode(packets);
  ASSERT_EQ(out.size(), 400000u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin()));
}

TEST_F(LiveRenderTest, statistics_follow_the_packets) {
  const std::vector<Packet> packets = EncodeTone(30, 440.0, 8000.0);
  StartAndReachBuffering(0.0f);
  Push(packets, 0, packets.size());
  ASSERT_TRUE(recorder_.WaitForStates(1));
  ASSERT_TRUE(WaitUntil([&] { return render_->stats().ready; }));
  // 30 packets of 20 ms received: position 0.6 s (running position 0).
  EXPECT_NEAR(render_->stats().position, 0.6f, 1e-4f);
  Render(3840 * 10, 0.0);
  // Packet 9 is the current one and packet 29 the newest: 20 packets (0.4 s) behind, nothing left
  // over in the PCM buffer.
  EXPECT_NEAR(render_->stats().latency, 20 * 960 / 48000.0f, 1e-4f);
  Render(1920, 0.0);  // half of packet 10 stays buffered: 10 ms more
  EXPECT_NEAR(render_->stats().latency, 19 * 960 / 48000.0f + 0.01f, 1e-4f);
  render_->Stop();
  EXPECT_EQ(render_->stats().position, 0.0f);
  EXPECT_EQ(render_->stats().latency, 0.0f);
}

}  // namespace
}  // namespace quorix::audio
