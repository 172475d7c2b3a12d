// The recording queue without threads: the test plays the render thread, with a real decoder and
// PCM buffer, step by step.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/pcm_buffer.h"
#include "audio/recording_queue.h"
#include "opus_test_media.h"

namespace quorix::audio {
namespace {

using Step = RecordingQueue::Step;

constexpr std::int64_t kMinute = 48000 * 60;
constexpr std::int64_t kStep = 960;

class RecordingQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(decoder_.Open()); }

  // Packets with play times start + step * i, the last of them at the window end.
  void PushWindow(std::int64_t start, int count, std::int64_t step = kStep) {
    const std::vector<testing::Packet> packets = testing::EncodeTone(count, 500.0, 9000.0);
    for (int i = 0; i < count; ++i) {
      video::MediaFramePtr frame =
          testing::MakeFrame(packets[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(i));
      frame->play_time = start + step * i;
      queue_.Push(std::move(frame), i == 0, start + step * (count - 1));
    }
  }

  Step Next(std::int32_t want = 3840) { return queue_.Next(generation_, want, &pcm_, &decoder_); }

  RecordingQueue queue_;
  AudioDecoder decoder_;
  PcmBuffer pcm_;
  std::uint64_t generation_ = 0;
};

TEST_F(RecordingQueueTest, a_reset_makes_what_was_buffered_before_it_unpublishable) {
  PushWindow(kMinute, 3);
  ASSERT_TRUE(queue_.window_complete());
  ASSERT_EQ(Next().kind, Step::kPlayed);
  ASSERT_EQ(pcm_.fill(), 3840);
  std::uint64_t current = 0;
  ASSERT_TRUE(queue_.Publish(generation_, false, kMinute, &current));
  EXPECT_EQ(queue_.clock(), kMinute);

  queue_.Reset();
  EXPECT_EQ(queue_.clock(), RecordingQueue::kNoClock);
  EXPECT_FALSE(queue_.window_complete());
  // The render thread still holds the old sound: it may not come out as the new clock ...
  EXPECT_FALSE(queue_.Publish(generation_, false, kMinute + kStep, &current));
  EXPECT_EQ(queue_.clock(), RecordingQueue::kNoClock);
  EXPECT_NE(current, generation_);
  // ... and its next step tells it to start over.
  const Step step = Next();
  EXPECT_EQ(step.kind, Step::kNewGeneration);
  EXPECT_EQ(step.generation, current);
  EXPECT_TRUE(queue_.Drained()) << "the reset leaves nothing to play";
}

TEST_F(RecordingQueueTest, a_gap_in_the_sound_is_filled_with_silence_up_to_the_next_packet) {
  // Two packets 100 ms apart: 80 ms of silence lie between the first's end and the second.
  PushWindow(kMinute, 2, 4800);
  ASSERT_EQ(Next(3840 * 6).kind, Step::kPlayed);
  EXPECT_EQ(pcm_.end(), kMinute + kStep);
  const Step gap = Next(3840 * 6);
  EXPECT_EQ(gap.kind, Step::kSilence);
  EXPECT_EQ(pcm_.fill(), 3840 + 4 * 3840);
  EXPECT_EQ(pcm_.end(), kMinute + 4800);
  EXPECT_EQ(Next(3840 * 6).kind, Step::kPlayed);
  EXPECT_EQ(pcm_.end(), kMinute + 4800 + kStep);
  EXPECT_EQ(Next(3840 * 6).kind, Step::kWait);
  EXPECT_TRUE(queue_.starved());
}

TEST_F(RecordingQueueTest, at_the_recording_end_what_is_left_plays_out_padded_with_silence) {
  PushWindow(kMinute, 1);
  ASSERT_EQ(Next(1920).kind, Step::kPlayed);
  std::vector<std::uint8_t> out(1920);
  pcm_.Take(out.data(), 1920);  // half the packet out, half left
  std::uint64_t current = 0;
  ASSERT_TRUE(queue_.Publish(generation_, false, kMinute, &current));
  EXPECT_FALSE(queue_.Drained()) << "sound is still buffered";
  ASSERT_EQ(Next(3840).kind, Step::kWait);
  EXPECT_EQ(pcm_.fill(), 1920) << "kept for data that may still come";
  queue_.MarkRecordingEnd();
  ASSERT_EQ(Next(3840).kind, Step::kWait);
  EXPECT_EQ(pcm_.fill(), 3840);
  EXPECT_EQ(pcm_.end(), kMinute + kStep + 480);
  ASSERT_TRUE(queue_.Publish(generation_, true, pcm_.end() - 960, &current));
  EXPECT_TRUE(queue_.Drained());
}

TEST_F(RecordingQueueTest, a_window_asked_for_again_drops_the_packets_already_kept) {
  PushWindow(kMinute, 5);
  std::int64_t newest = 0;
  ASSERT_TRUE(queue_.NewestPlayTime(&newest));
  EXPECT_EQ(newest, kMinute + 4 * kStep);
  const std::uint64_t held = queue_.held_bytes();
  // The same window from its third packet on, anchored again: only what is new is kept.
  PushWindow(kMinute + 2 * kStep, 5);
  EXPECT_EQ(queue_.playable_packets(), 5u + 2u);
  EXPECT_GT(queue_.held_bytes(), held);
  ASSERT_TRUE(queue_.NewestPlayTime(&newest));
  EXPECT_EQ(newest, kMinute + 6 * kStep);
}

}  // namespace
}  // namespace quorix::audio
