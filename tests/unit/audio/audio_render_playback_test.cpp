// The playback pipeline against a scripted output whose render thread is the test: staging of a
// window until its last packet, decoding, seeking inside the queue, pause and the playback reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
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

constexpr std::int64_t kMinute = 48000 * 60;  // a recording position one minute in, 48 kHz
constexpr std::uint32_t kStep = 960;          // 20 ms packets

class PlaybackRenderTest : public testing::ScriptedRenderTest {
 protected:
  PlaybackRenderTest() : ScriptedRenderTest(kSessionModePlayback) {}

  // A window starting at `start` whose last packet is packet `last`.
  void StartWindow(std::int64_t start, std::int64_t window_end) {
    render_->set_running_position(start);
    render_->set_audio_window_end(window_end);
    ASSERT_TRUE(render_->Start());
    ASSERT_TRUE(
        WaitUntil([&] { return ScriptedOutput::Running(state_.get()) && render_->stats().ready; }));
  }

  // Pushes packets [from, to) with timestamps continuing from `base`.
  void Push(const std::vector<Packet>& packets, std::size_t from, std::size_t to,
            std::uint32_t base = 7000) {
    for (std::size_t i = from; i < to; ++i) {
      render_->PushPacket(
          testing::MakeFrame(packets[i], base + static_cast<std::uint32_t>(kStep * i)));
    }
  }

  Pcm RenderPackets(int count) {
    Pcm out;
    for (int i = 0; i < count; ++i) {
      const Pcm piece = Render(3840);
      out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
  }
};

struct WindowCase {
  const char* name;
  std::int64_t start;       // running position of the first packet
  std::int64_t end_offset;  // audio window end - start
  int completes_at;         // index of the packet that makes the window playable
};

class PlaybackWindowTest : public PlaybackRenderTest,
                           public ::testing::WithParamInterface<WindowCase> {};

TEST_P(PlaybackWindowTest, packets_become_playable_when_the_window_end_arrives) {
  const WindowCase& c = GetParam();
  const std::vector<Packet> packets = EncodeTone(10, 600.0, 10000.0);
  StartWindow(c.start, c.start + c.end_offset);
  for (int i = 0; i < 10; ++i) {
    Push(packets, static_cast<std::size_t>(i), static_cast<std::size_t>(i) + 1);
    if (i < c.completes_at) {
      EXPECT_FALSE(render_->window_complete()) << i;
      EXPECT_FALSE(render_->SeekWithinQueue(0.0f)) << i;  // nothing playable yet
    } else if (i == c.completes_at) {
      EXPECT_TRUE(render_->window_complete()) << i;
    }
  }
  // Playback packets are Opus like live ones: what plays is their decode, in order.
  const Pcm first = Render(3840);
  EXPECT_EQ(render_->playback_clock(), c.start);
  const Pcm rest = RenderPackets(9);
  Pcm out = first;
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, ReferenceDecode(packets));
  EXPECT_EQ(render_->playback_clock(), c.start + 9 * kStep);
  EXPECT_NEAR(render_->stats().position, static_cast<float>(c.start + 9 * kStep) / 48000.0f, 1e-3f);
  EXPECT_EQ(recorder_.level_count(), 10u);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, PlaybackWindowTest,
    ::testing::Values(WindowCase{"end_on_the_last_packet", kMinute, 9 * kStep, 9},
                      WindowCase{"end_between_the_last_two_packets", kMinute, 9 * kStep - 100, 9},
                      WindowCase{"end_on_the_first_packet", kMinute, 0, 0},
                      // The first packet of a recording that starts at 0 plays too.
                      WindowCase{"recording_from_zero", 0, 9 * kStep, 9}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return info.param.name; });

struct SeekCase {
  const char* name;
  int target_packet;   // the seek aims at this packet's play time ...
  std::int64_t delta;  // ... plus this many 48 kHz samples
  bool inside;         // SeekWithinQueue finds a packet
  int next_packet;     // the packet the next device buffer plays
};

class PlaybackSeekTest : public PlaybackRenderTest,
                         public ::testing::WithParamInterface<SeekCase> {};

TEST_P(PlaybackSeekTest, a_seek_inside_the_queue_plays_after_the_target_within_one_buffer) {
  const SeekCase& c = GetParam();
  const std::vector<Packet> packets = EncodeTone(20, 700.0, 10000.0);
  StartWindow(kMinute, kMinute + 19 * kStep);
  Push(packets, 0, packets.size());
  ASSERT_TRUE(render_->window_complete());
  const Pcm first = Render(3840);

  const std::int64_t target = kMinute + kStep * c.target_packet + c.delta;
  EXPECT_EQ(render_->SeekWithinQueue(static_cast<float>(target) / 48000.0f), c.inside);
  const Pcm next = Render(3840);
  // The decoder went from packet 0 straight to the next packet.
  const std::vector<Pcm> reference =
      ReferenceDecodeEach({packets[0], packets[static_cast<std::size_t>(c.next_packet)]});
  EXPECT_EQ(first, reference[0]);
  EXPECT_EQ(next, reference[1]);
  EXPECT_EQ(render_->playback_clock(), kMinute + kStep * c.next_packet);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, PlaybackSeekTest,
    ::testing::Values(
        // The target packet itself is skipped: it becomes the last played position.
        SeekCase{"onto_a_packet", 10, 0, true, 11},
        SeekCase{"just_before_a_packet", 10, -10, true, 11},
        SeekCase{"back_to_the_start", 0, 0, true, 1},
        SeekCase{"within_a_packet_before_the_oldest", 0, -500, true, 1},
        // Outside the queue nothing changes here; the session is restarted instead: a second
        // before the oldest kept packet (what lay there was released, pictures included) ...
        SeekCase{"before_the_oldest_packet", 0, -48000, false, 1},
        // ... or beyond the newest.
        SeekCase{"beyond_the_newest_packet", 19, 5 * kStep, false, 1}),
    [](const ::testing::TestParamInfo<SeekCase>& info) { return info.param.name; });

TEST_F(PlaybackRenderTest, a_seek_waits_only_for_the_pcm_already_buffered) {
  const std::vector<Packet> packets = EncodeTone(20, 700.0, 10000.0);
  StartWindow(kMinute, kMinute + 19 * kStep);
  Push(packets, 0, packets.size());
  const Pcm half = Render(1920);  // 10 ms device buffers: half of packet 0 stays buffered
  ASSERT_TRUE(render_->SeekWithinQueue(static_cast<float>(kMinute + 10 * kStep) / 48000.0f));
  const Pcm second_half = Render(1920);
  const Pcm after_seek = Render(3840);
  const std::vector<Pcm> reference = ReferenceDecodeEach({packets[0], packets[11]});
  Pcm packet0 = half;
  packet0.insert(packet0.end(), second_half.begin(), second_half.end());
  EXPECT_EQ(packet0, reference[0]);
  EXPECT_EQ(after_seek, reference[1]);
}

enum class Release { kPlay, kStop };

class PlaybackPauseTest : public PlaybackRenderTest,
                          public ::testing::WithParamInterface<Release> {};

// The render callback never waits: while paused every device buffer comes back at once as
// silence, nothing is consumed, and Play continues exactly where the pause began.
TEST_P(PlaybackPauseTest, pause_hands_out_silence_at_once_and_play_resumes_where_it_stopped) {
  const std::vector<Packet> packets = EncodeTone(5, 500.0, 10000.0);
  StartWindow(kMinute, kMinute + 4 * kStep);
  Push(packets, 0, packets.size());
  const Pcm half = Render(1920);  // half of packet 0 out, half buffered
  render_->set_paused(true);
  const std::int64_t clock_at_pause = render_->playback_clock();
  for (int i = 0; i < 5; ++i) {
    // A Render that waited for Play would never return here: the test is the device thread.
    const Pcm paused = Render(3840);
    ASSERT_EQ(paused.size(), 3840u);
    EXPECT_TRUE(testing::AllZero(paused.data(), paused.size()));
  }
  EXPECT_EQ(render_->playback_clock(), clock_at_pause);
  EXPECT_EQ(recorder_.level_count(), 1u);  // no packet was taken while paused

  if (GetParam() == Release::kPlay) {
    render_->set_paused(false);
    Pcm out = half;
    const Pcm rest = RenderPackets(4);
    out.insert(out.end(), rest.begin(), rest.end());
    const Pcm reference = ReferenceDecode(packets);
    ASSERT_EQ(out.size(), 1920u + 4 * 3840u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), reference.begin()));
  } else {
    render_->Stop();
    EXPECT_FALSE(render_->started());
    EXPECT_TRUE(Render(3840).empty());  // the output was stopped with the pipeline
  }
}

INSTANTIATE_TEST_SUITE_P(Releases, PlaybackPauseTest,
                         ::testing::Values(Release::kPlay, Release::kStop),
                         [](const ::testing::TestParamInfo<Release>& info) {
                           return info.param == Release::kPlay ? "play" : "stop";
                         });

TEST_F(PlaybackRenderTest, a_long_window_of_large_packets_stages_at_most_a_batch) {
  // 8 KiB packets (the largest a frame carries) in a window far longer than what is pushed: the
  // sound becomes playable a batch at a time, so what is staged stays within one batch (400 KiB)
  // and the window is still not complete.
  Packet large = EncodeTone(1, 440.0, 8000.0)[0];
  large.resize(8192, 0);
  StartWindow(kMinute, kMinute + 100000 * std::int64_t{kStep});
  for (std::uint32_t i = 0; i < 2049; ++i) {
    render_->PushPacket(testing::MakeFrame(large, 7000 + kStep * i));
    const std::size_t batch = RecordingQueue::kBatchPackets;
    ASSERT_EQ(render_->stats().queued_packets, (i + 1) / batch * batch) << "after packet " << i;
  }
  EXPECT_EQ(render_->held_bytes(), 2049u * 8192u);
  EXPECT_FALSE(render_->window_complete());
}

TEST_F(PlaybackRenderTest, the_reset_empties_both_queues_and_the_pcm_buffer) {
  const std::vector<Packet> old_packets = EncodeTone(8, 500.0, 10000.0);
  const std::vector<Packet> new_packets = EncodeTone(5, 900.0, 14000.0);
  StartWindow(kMinute, kMinute + 4 * kStep);
  Push(old_packets, 0, 5);  // a complete window
  render_->set_audio_window_end(kMinute + 100 * kStep);
  Push(old_packets, 5, 8);        // three packets of the next window, staged
  const Pcm half = Render(1920);  // half of packet 0 handed out, half still in the PCM buffer
  ASSERT_NE(render_->playback_clock(), AudioRender::kNoClock);

  render_->ResetPlayback();
  EXPECT_TRUE(render_->paused());
  EXPECT_FALSE(render_->window_complete());
  EXPECT_EQ(render_->playback_clock(), AudioRender::kNoClock);
  EXPECT_FALSE(render_->SeekWithinQueue(0.0f));  // the packet queue is empty

  // The session restarts at a new window start; Play clears the pause and re-anchors.
  const std::int64_t restart = kMinute * 3;
  render_->set_running_position(restart);
  render_->set_audio_window_end(restart + 4 * kStep);
  render_->set_first_packet();
  render_->set_paused(false);
  Push(new_packets, 0, 5, 900000);
  ASSERT_TRUE(render_->window_complete());
  const Pcm out = RenderPackets(5);
  // Neither the buffered half of old packet 0 nor the staged old packets come back; the decoder
  // carries on from old packet 0.
  std::vector<Packet> sequence = {old_packets[0]};
  sequence.insert(sequence.end(), new_packets.begin(), new_packets.end());
  std::vector<Pcm> reference = ReferenceDecodeEach(sequence);
  reference.erase(reference.begin());
  EXPECT_EQ(out, testing::Concat(reference));
  EXPECT_EQ(render_->playback_clock(), restart + 4 * kStep);
}

TEST_F(PlaybackRenderTest, resets_while_the_device_renders_stay_consistent) {
  const std::vector<Packet> packets = EncodeTone(6, 500.0, 10000.0);
  StartWindow(kMinute, kMinute + 5 * kStep);
  std::atomic<int> buffers{0};
  std::thread device([&] {
    // Ends when Stop has stopped the output (Render then returns nothing). Paced like a device
    // (10 ms of sound a buffer), since the render callback returns at once when it has no data.
    while (!Render(1920).empty()) {
      ++buffers;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 30; ++round) {
    render_->set_running_position(kMinute);
    render_->set_audio_window_end(kMinute + 5 * kStep);
    render_->set_first_packet();
    render_->set_paused(false);
    Push(packets, 0, packets.size(), 5000u + 100000u * static_cast<std::uint32_t>(round));
    ASSERT_TRUE(WaitUntil([&] { return buffers.load() > round; }));
    render_->ResetPlayback();
  }
  render_->set_paused(false);
  render_->set_running_position(kMinute * 2);
  render_->set_audio_window_end(kMinute * 2 + 5 * kStep);
  render_->set_first_packet();
  Push(packets, 0, packets.size(), 50000000u);
  // The last window plays from its own start: the clock is never older than the newest reset.
  ASSERT_TRUE(WaitUntil([&] { return render_->playback_clock() >= kMinute * 2; }));
  EXPECT_LT(render_->playback_clock(), kMinute * 2 + 6 * kStep);
  render_->Stop();
  device.join();
  EXPECT_GE(buffers.load(), 30);
}

// Played packets more than the seek-back horizon behind the last played one are released, so a
// recording of any length holds a few seconds of sound behind the play position.
constexpr std::size_t kHorizonPackets =
    static_cast<std::size_t>(RecordingQueue::kHistorySamples / kStep);

TEST_F(PlaybackRenderTest, played_packets_beyond_the_seek_back_horizon_are_released_oldest_first) {
  // Packets libopus rejects add no PCM, so one device buffer walks the whole queue.
  const std::size_t total = 2 * kHorizonPackets;
  StartWindow(kMinute, kMinute + static_cast<std::int64_t>(total - 1) * kStep);
  const Packet malformed = {0x03, 0x00};
  for (std::size_t i = 0; i < total; ++i) {
    render_->PushPacket(testing::MakeFrame(malformed, static_cast<std::uint32_t>(kStep * i)));
  }
  ASSERT_TRUE(render_->window_complete());
  ASSERT_EQ(render_->stats().queued_packets, total);
  std::thread device([&] { Render(3840); });  // walks the queue, then returns with silence
  EXPECT_TRUE(WaitUntil([&] { return recorder_.level_count() == total; }));
  // The last played packet and the horizon's worth before it.
  EXPECT_TRUE(WaitUntil([&] { return render_->stats().queued_packets == kHorizonPackets + 1; }))
      << render_->stats().queued_packets;
  render_->Stop();
  device.join();
}

TEST_F(PlaybackRenderTest,
       a_seek_before_the_kept_packets_restarts_and_one_inside_them_plays_from_there) {
  const std::size_t total = 2 * kHorizonPackets;
  const std::vector<Packet> tone = EncodeTone(2, 700.0, 10000.0);
  StartWindow(kMinute, kMinute + static_cast<std::int64_t>(total + 1) * kStep);
  const Packet malformed = {0x03, 0x00};
  for (std::size_t i = 0; i < total; ++i) {
    render_->PushPacket(testing::MakeFrame(malformed, static_cast<std::uint32_t>(kStep * i)));
  }
  // Two real packets complete the window; the walk over the malformed ones trims the queue and
  // the first device buffer is the first real packet.
  Push(tone, 0, 2, static_cast<std::uint32_t>(kStep * total));
  const Pcm first = Render(3840);
  EXPECT_EQ(first, ReferenceDecodeEach({tone[0]})[0]);
  const std::size_t kept = render_->stats().queued_packets;
  ASSERT_LT(kept, total);
  const std::int64_t oldest = kMinute + static_cast<std::int64_t>(total + 2 - kept) * kStep;
  // The recording's start is no longer kept: the session must restart there.
  EXPECT_FALSE(render_->SeekWithinQueue(static_cast<float>(kMinute) / 48000.0f));
  // The oldest kept packet is selected (and skipped as the seek target); play goes on from there
  // through the malformed packets to the first real packet again.
  ASSERT_TRUE(render_->SeekWithinQueue(static_cast<float>(oldest) / 48000.0f));
  const Pcm after = Render(3840);
  EXPECT_EQ(after, ReferenceDecodeEach({tone[0], tone[0]})[1]);
  EXPECT_EQ(render_->playback_clock(), kMinute + static_cast<std::int64_t>(total) * kStep);
}

TEST_F(PlaybackRenderTest, a_failed_output_start_waits_for_a_device_instead_of_ending) {
  state_->fail_start = true;
  render_->set_running_position(kMinute);
  ASSERT_TRUE(render_->Start());
  ASSERT_TRUE(WaitUntil([&] { return ScriptedOutput::Starts(state_.get()) == 1; }));
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fail_start = false;
  }
  ScriptedOutput::DeviceChanged(state_.get());
  ASSERT_TRUE(WaitUntil([&] { return ScriptedOutput::Running(state_.get()) && render_->stats().ready; }));
  EXPECT_EQ(ScriptedOutput::Starts(state_.get()), 2);
  EXPECT_GE(ScriptedOutput::Stops(state_.get()), 1);  // the half-started output was cleaned up
}

TEST_F(PlaybackRenderTest, a_device_change_restarts_the_output_without_losing_the_queue) {
  const std::vector<Packet> packets = EncodeTone(6, 500.0, 10000.0);
  StartWindow(kMinute, kMinute + 5 * kStep);
  Push(packets, 0, packets.size());
  const Pcm first = Render(3840);
  ScriptedOutput::DeviceChanged(state_.get());
  ASSERT_TRUE(recorder_.WaitForStates(1));
  EXPECT_EQ(recorder_.states(), std::vector<int>{2});
  ASSERT_TRUE(WaitUntil([&] {
    return ScriptedOutput::Starts(state_.get()) == 2 && ScriptedOutput::Running(state_.get()) &&
           render_->stats().ready;
  }));
  const Pcm rest = RenderPackets(5);
  Pcm out = first;
  out.insert(out.end(), rest.begin(), rest.end());
  EXPECT_EQ(out, ReferenceDecode(packets));
  // Once the sound plays again, so does the player; once only.
  EXPECT_EQ(recorder_.states(), (std::vector<int>{2, 1}));
}

TEST_F(PlaybackRenderTest, after_a_device_change_playing_waits_for_the_sound) {
  const std::vector<Packet> packets = EncodeTone(3, 500.0, 10000.0);
  StartWindow(kMinute, kMinute + 5 * kStep);
  Push(packets, 0, packets.size());  // the window is not complete: nothing is playable yet
  ScriptedOutput::DeviceChanged(state_.get());
  ASSERT_TRUE(recorder_.WaitForStates(1));
  ASSERT_TRUE(WaitUntil([&] {
    return ScriptedOutput::Starts(state_.get()) == 2 && ScriptedOutput::Running(state_.get()) &&
           render_->stats().ready;
  }));
  Render(3840);  // the device is handed silence at once: nothing is playable yet
  EXPECT_EQ(recorder_.states(), std::vector<int>{2}) << "silence is no playing";
  const std::vector<Packet> more = EncodeTone(6, 500.0, 10000.0);
  Push(more, 3, 6);  // the window's last packet: the sound plays
  RenderPackets(1);
  EXPECT_EQ(recorder_.states(), (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace quorix::audio
