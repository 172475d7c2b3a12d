#include "audio/recording_queue.h"

#include <algorithm>
#include <mutex>

#include "audio/live_queue.h"
#include "video/decode/media_clock.h"

namespace quorix::audio {

void RecordingQueue::Push(video::MediaFramePtr frame, bool anchored, std::int64_t window_end) {
  if (frame == nullptr) return;
  const std::int64_t play_time = frame->play_time;
  std::lock_guard<platform::Mutex> lock(lock_);
  // A window that continues the one before it may repeat packets already kept (a window asked
  // for again after its connection was cut): those are dropped.
  if (anchored && newest_pushed_ && play_time <= *newest_pushed_) {
    continuation_limit_ = newest_pushed_;
  }
  if (continuation_limit_) {
    if (play_time <= *continuation_limit_) return;
    continuation_limit_.reset();
  }
  newest_pushed_ = newest_pushed_ ? std::max(*newest_pushed_, play_time) : play_time;
  staging_bytes_ += PacketBytes(frame);
  staging_.push_back(std::move(frame));
  // A packet at or beyond the window end completes the window. (Requiring the exact end would
  // leave a window whose timestamps do not land on it staged for ever.) Before that, the sound
  // becomes playable a batch at a time: a window may take as long to download as it plays, when
  // the download is held to the lead. (A batch of the largest packets is 400 KiB, so staging
  // needs no byte bound of its own.)
  if (window_end > 0 && play_time >= window_end) {
    FlushStagingLocked();
    window_complete_.store(true, std::memory_order_release);
  } else if (staging_.size() >= kBatchPackets) {
    FlushStagingLocked();
  }
}

void RecordingQueue::FlushStaging() {
  std::lock_guard<platform::Mutex> lock(lock_);
  FlushStagingLocked();
}

void RecordingQueue::FlushStagingLocked() {
  if (staging_.empty()) return;
  for (video::MediaFramePtr& staged : staging_) packets_.push_back(std::move(staged));
  packets_bytes_ += staging_bytes_;
  staging_.clear();
  staging_bytes_ = 0;
}

void RecordingQueue::TakeAllLocked(FrameQueue* staging, FrameQueue* packets) {
  staging->swap(staging_);
  packets->swap(packets_);
  staging_bytes_ = 0;
  packets_bytes_ = 0;
}

void RecordingQueue::Reset() {
  FrameQueue released_staging;  // released outside the lock, after it
  FrameQueue released_packets;
  std::lock_guard<platform::Mutex> lock(lock_);
  TakeAllLocked(&released_staging, &released_packets);
  newest_pushed_.reset();
  continuation_limit_.reset();
  read_position_ = 0;
  last_played_ = 0;
  played_any_ = false;
  seek_read_position_ = 0;
  seek_last_played_ = 0;
  seek_pending_ = false;
  ++generation_;
  pcm_empty_ = true;
  window_complete_.store(false, std::memory_order_relaxed);
  recording_end_.store(false, std::memory_order_relaxed);
  starved_.store(false, std::memory_order_relaxed);
  clock_.store(kNoClock, std::memory_order_release);
  position_.store(0.0f, std::memory_order_relaxed);
}

void RecordingQueue::Rewind() {
  std::lock_guard<platform::Mutex> lock(lock_);
  read_position_ = 0;
  clock_.store(kNoClock, std::memory_order_release);
  position_.store(0.0f, std::memory_order_relaxed);
}

void RecordingQueue::ReleasePlayable() {
  FrameQueue released;
  std::lock_guard<platform::Mutex> lock(lock_);
  released.swap(packets_);
  packets_bytes_ = 0;
}

void RecordingQueue::ReleaseAll() {
  FrameQueue released_staging;
  FrameQueue released_packets;
  std::lock_guard<platform::Mutex> lock(lock_);
  TakeAllLocked(&released_staging, &released_packets);
}

bool RecordingQueue::NewestPlayTime(std::int64_t* play_time) const {
  std::lock_guard<platform::Mutex> lock(lock_);
  if (!newest_pushed_) return false;
  *play_time = *newest_pushed_;
  return true;
}

std::uint64_t RecordingQueue::held_bytes() const {
  std::lock_guard<platform::Mutex> lock(lock_);
  return staging_bytes_ + packets_bytes_;
}

std::size_t RecordingQueue::playable_packets() const {
  std::lock_guard<platform::Mutex> lock(lock_);
  return packets_.size();
}

bool RecordingQueue::Drained() const {
  std::lock_guard<platform::Mutex> lock(lock_);
  return staging_.empty() && read_position_ >= static_cast<std::int64_t>(packets_.size()) &&
         pcm_empty_;
}

bool RecordingQueue::Seek(float target_seconds) {
  std::lock_guard<platform::Mutex> lock(lock_);
  // Before what is kept (released behind the play position) the pictures and sound at the
  // target are gone too: the session restarts there. One packet's slack keeps a seek to a
  // window's very start inside.
  if (!packets_.empty() &&
      static_cast<double>(target_seconds) * static_cast<double>(video::kAudioClockHz) <
          static_cast<double>(packets_.front()->play_time - kPacketSamples)) {
    return false;
  }
  for (std::size_t i = 0; i < packets_.size(); ++i) {
    const std::int64_t play_time = packets_[i]->play_time;
    if (static_cast<float>(play_time) / static_cast<float>(video::kAudioClockHz) >=
        target_seconds) {
      seek_read_position_ = static_cast<std::int64_t>(i);
      seek_last_played_ = play_time;
      seek_pending_ = true;
      return true;
    }
  }
  return false;
}

void RecordingQueue::TrimPlayedLocked() {
  // Played packets more than the seek-back horizon behind the last played one go, and the oldest
  // played ones beyond the count and byte bounds.
  while (read_position_ > 0 && !packets_.empty() &&
         (packets_.size() > kMaxPackets || packets_bytes_ > kMaxBytes ||
          (played_any_ && packets_.front()->play_time < last_played_ - kHistorySamples))) {
    packets_bytes_ -= PacketBytes(packets_.front());
    packets_.pop_front();
    --read_position_;
    // A seek target that pointed at a trimmed packet starts the walk at the front; the walk then
    // finds the first packet at or after the target's play time.
    if (seek_read_position_ > 0) --seek_read_position_;
  }
}

RecordingQueue::Step RecordingQueue::Next(std::uint64_t generation, std::int32_t want_bytes,
                                          PcmBuffer* pcm, AudioDecoder* decoder) {
  std::lock_guard<platform::Mutex> lock(lock_);
  Step step;
  step.generation = generation_;
  if (generation != generation_) {
    step.kind = Step::kNewGeneration;
    return step;
  }
  if (seek_pending_) {
    read_position_ = seek_read_position_;
    last_played_ = seek_last_played_;
    played_any_ = true;
    seek_pending_ = false;
    // The sound goes on from the target: no gap to fill up to it.
    pcm->set_end(seek_last_played_ + kPacketSamples);
  }
  TrimPlayedLocked();
  const auto count = static_cast<std::int64_t>(packets_.size());
  std::int64_t index = std::max<std::int64_t>(read_position_, 0);
  bool wait = index >= count;
  if (!wait && played_any_ && packets_[index]->play_time > pcm->end() + kGapSamples &&
      packets_[index]->play_time >= last_played_) {
    // A gap in the sound (a recording whose sound is shorter than its pictures): silence up to
    // the next packet, so the clock the pictures follow runs on through it.
    const std::int64_t gap = packets_[index]->play_time - pcm->end();
    const std::int64_t room = std::max<std::int32_t>(want_bytes - pcm->fill(), 4) / 4;
    const std::int64_t samples = std::min(gap, room);
    pcm->AppendSilence(static_cast<std::int32_t>(samples * 4));
    pcm->advance_end(samples);
    starved_.store(false, std::memory_order_relaxed);
    step.kind = Step::kSilence;
    return step;
  }
  if (!wait) {
    if (played_any_ && last_played_ > packets_[index]->play_time) {
      while (index < count && packets_[index]->play_time < last_played_) ++index;
    }
    if (index >= count) {
      // Everything queued is older than what was played; continue at the first packet that has
      // not arrived yet rather than past it.
      read_position_ = count;
      wait = true;
    }
  }
  if (wait) {
    starved_.store(true, std::memory_order_relaxed);
    if (recording_end_.load(std::memory_order_relaxed) && pcm->fill() > 0 &&
        pcm->fill() < want_bytes) {
      // Nothing follows the recording's last packet: what is left plays out, padded with
      // silence, instead of staying kept for data that never comes.
      const std::int32_t pad = want_bytes - pcm->fill();
      pcm->AppendSilence(pad);
      pcm->advance_end(pad / 4);
    }
    step.kind = Step::kWait;
    return step;
  }
  const video::MediaFrame* frame = packets_[index].get();
  read_position_ = index + 1;
  if (played_any_ && frame->play_time == last_played_) {
    step.kind = Step::kSkipped;
    return step;
  }
  // Decoded while the lock is held: a reset frees queued packets under this lock, and this
  // packet stays in the queue.
  decoder->Decode(frame->data.get(), frame->size);
  const std::int32_t decoded = decoder->decoded_bytes();
  pcm->Append(decoder->output(), decoded);
  last_played_ = frame->play_time;
  played_any_ = true;
  pcm->set_end(frame->play_time + decoded / 4);
  starved_.store(false, std::memory_order_relaxed);
  step.kind = Step::kPlayed;
  step.level = decoder->waveform_level();
  return step;
}

bool RecordingQueue::Publish(std::uint64_t generation, bool pcm_empty,
                             std::optional<std::int64_t> clock, std::uint64_t* current) {
  std::lock_guard<platform::Mutex> lock(lock_);
  *current = generation_;
  if (generation != generation_) return false;
  pcm_empty_ = pcm_empty;
  if (clock) {
    clock_.store(*clock, std::memory_order_release);
    position_.store(static_cast<float>(*clock) / static_cast<float>(video::kAudioClockHz),
                    std::memory_order_relaxed);
  }
  return true;
}

}  // namespace quorix::audio
