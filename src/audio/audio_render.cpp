#include "audio/audio_render.h"

#include <quorix/player/player.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace quorix::audio {

namespace {

constexpr int kStatePlaying = player::QuorixPlayerStatePlaying;
constexpr int kStateBuffering = player::QuorixPlayerStateBuffering;

// A device buffer is filled in pieces of at most this many bytes, so that the PCM buffer always
// has room for one more decoded packet (up to 120 ms) while a piece is short of data. Without it a
// device asking for more than the PCM buffer holds could never be satisfied.
constexpr std::int32_t kMaxPieceBytes = AudioRender::kPcmBufferBytes - AudioDecoder::kOutputBytes;

std::int64_t SystemWallClock() { return platform::WallClockMilliseconds(); }

}  // namespace

AudioRender::AudioRender(WallClock wall_clock)
    : wall_clock_(wall_clock != nullptr ? wall_clock : &SystemWallClock) {}

AudioRender::~AudioRender() {
  Stop();
  Destroy();
}

void AudioRender::SetFormat(std::int32_t channels, std::int32_t sample_rate,
                            std::int32_t bits_per_sample) {
  if (channels > 0) channels_ = channels;
  if (sample_rate > 0) sample_rate_ = sample_rate;
  if (bits_per_sample >= 8) bits_per_sample_ = bits_per_sample;
}

float AudioRender::SecondsPerPacket() const {
  const float bytes_per_frame = static_cast<float>((bits_per_sample_ / 8) * channels_);
  return (static_cast<float>(kPacketPcmBytes) / bytes_per_frame) / static_cast<float>(sample_rate_);
}

bool AudioRender::Create(std::unique_ptr<AudioOutput> output) {
  if (!wake_event_) wake_event_ = platform::Event::Create();
  if (!idle_event_) idle_event_ = platform::Event::Create();
  if (!wake_event_ || !idle_event_) return false;
  if (!output_) output_ = output ? std::move(output) : CreateDefaultAudioOutput();
  return output_ != nullptr;
}

void AudioRender::Destroy() {
  // The output and the events are used by the playout and render threads; they must be gone.
  if (thread_) Stop();
  output_.reset();
  decoder_.Close();
  if (wake_event_) wake_event_->Set();
  if (idle_event_) idle_event_->Set();
  wake_event_.reset();
  idle_event_.reset();
  {
    std::lock_guard<platform::Mutex> staging(staging_lock_);
    ReleaseStagingLocked();
  }
  std::lock_guard<platform::Mutex> packets(packet_lock_);
  ReleasePacketsLocked();
}

namespace {

std::size_t PacketBytes(const video::MediaFramePtr& frame) {
  return frame != nullptr && frame->size > 0 ? static_cast<std::size_t>(frame->size) : 0;
}

}  // namespace

void AudioRender::ReleasePacketsLocked() {
  packet_queue_.clear();
  packet_queue_bytes_ = 0;
}

void AudioRender::ReleaseStagingLocked() {
  staging_queue_.clear();
  staging_queue_bytes_ = 0;
}

void AudioRender::Progress() {
  if (platform::Event* event = progress_.load(std::memory_order_acquire)) event->Set();
}

bool AudioRender::PlaybackDrained() const {
  std::lock_guard<platform::Mutex> staging(staging_lock_);
  std::lock_guard<platform::Mutex> packets(packet_lock_);
  return staging_queue_.empty() &&
         read_position_ >= static_cast<std::int64_t>(packet_queue_.size()) &&
         pcm_empty_.load(std::memory_order_relaxed);
}

bool AudioRender::NewestPlayTime(std::int64_t* play_time) const {
  std::lock_guard<platform::Mutex> staging(staging_lock_);
  if (!newest_pushed_) return false;
  *play_time = *newest_pushed_;
  return true;
}

std::uint64_t AudioRender::held_bytes() const {
  std::lock_guard<platform::Mutex> staging(staging_lock_);
  std::lock_guard<platform::Mutex> packets(packet_lock_);
  return staging_queue_bytes_ + packet_queue_bytes_;
}

void AudioRender::FlushStaging() {
  std::lock_guard<platform::Mutex> staging(staging_lock_);
  FlushStagingLocked();
}

void AudioRender::FlushStagingLocked() {
  if (staging_queue_.empty()) return;
  {
    std::lock_guard<platform::Mutex> packets(packet_lock_);
    for (video::MediaFramePtr& staged : staging_queue_) packet_queue_.push_back(std::move(staged));
    packet_queue_bytes_ += staging_queue_bytes_;
  }
  ReleaseStagingLocked();
}

void AudioRender::ZeroStatistics() {
  position_.store(0.0f, std::memory_order_relaxed);
  latency_.store(0.0f, std::memory_order_relaxed);
  dropped_packets_.store(0, std::memory_order_relaxed);
}

void AudioRender::RaiseState(int state) {
  if (hooks_.on_state != nullptr) hooks_.on_state(hooks_.user, state);
}

void AudioRender::RaiseWaveform(std::int16_t level) {
  if (hooks_.on_waveform != nullptr) hooks_.on_waveform(hooks_.user, level);
}

void AudioRender::BackOff() {
  // One timed wait that Stop cuts short (it sets the idle event), not a loop of short sleeps.
  if (idle_event_ && !stop_.load(std::memory_order_relaxed)) idle_event_->Wait(100);
}

std::int64_t AudioRender::playback_clock_ms() const {
  const std::int64_t clock = playback_clock();
  if (clock < 0) return kNoClock;
  return clock / 48;  // 48 samples per millisecond at 48 kHz
}

std::size_t AudioRender::queued_packets() const {
  std::lock_guard<platform::Mutex> packets(packet_lock_);
  return packet_queue_.size();
}

// ---------------------------------------------------------------------------------------------
// Reception thread

void AudioRender::PushPacket(video::MediaFramePtr frame) {
  if (frame == nullptr) return;
  if (mode() == kLive) {
    if (first_packet_.exchange(false, std::memory_order_relaxed)) {
      arrival_origin_ms_ = wall_clock_();
      frame->arrival_time = 0.0;
    } else {
      const float seconds = static_cast<float>(wall_clock_() - arrival_origin_ms_) / 1000.0f;
      frame->arrival_time = static_cast<double>(seconds);
    }
    const float received =
        received_seconds_.fetch_add(SecondsPerPacket(), std::memory_order_relaxed) +
        SecondsPerPacket();
    position_.store(static_cast<float>(running_position()) / 48000.0f + received,
                    std::memory_order_relaxed);
    newest_timestamp_.store(frame->rtp_timestamp, std::memory_order_relaxed);
    FrameQueue overflow;  // released outside the lock
    {
      std::lock_guard<platform::Mutex> packets(packet_lock_);
      const std::size_t bytes = PacketBytes(frame);
      std::int64_t dropped = 0;
      while (!packet_queue_.empty() && (packet_queue_.size() >= kMaxLivePackets ||
                                        packet_queue_bytes_ + bytes > kMaxLiveQueueBytes)) {
        packet_queue_bytes_ -= PacketBytes(packet_queue_.front());
        overflow.push_back(std::move(packet_queue_.front()));
        packet_queue_.pop_front();
        ++dropped;
      }
      packet_queue_bytes_ += bytes;
      packet_queue_.push_back(std::move(frame));
      if (dropped > 0) dropped_packets_.fetch_add(dropped, std::memory_order_relaxed);
    }
    // While not playing, the playout thread waits for the buffer time's worth of packets on the
    // wake event: every packet lets it look again.
    if (!ready_.load(std::memory_order_relaxed) && wake_event_) wake_event_->Set();
    return;
  }

  // Playback: the running position follows the timestamps, so a recording's play times are
  // continuous across windows. Only a position the description set since the last packet is an
  // anchor: a Play in the middle of a window (a resume) leaves the timeline running on, where
  // re-anchoring would give the next packet the play time of the one before it.
  const bool anchor = first_packet_.exchange(false, std::memory_order_relaxed) &&
                      anchor_fresh_.exchange(false, std::memory_order_relaxed);
  const bool started = unwrap_started_.exchange(true, std::memory_order_relaxed);
  if (anchor || !started) {
    frame->play_time = running_position();
    anchor_fresh_.store(false, std::memory_order_relaxed);
  } else {
    const std::uint32_t step = frame->rtp_timestamp - last_timestamp_;  // wraps as intended
    const std::int64_t position =
        running_position_.fetch_add(step, std::memory_order_relaxed) + step;
    frame->play_time = position;
  }
  last_timestamp_ = frame->rtp_timestamp;
  const std::int64_t play_time = frame->play_time;

  std::lock_guard<platform::Mutex> staging(staging_lock_);
  // A window that continues the one before it may repeat packets already kept (a window asked
  // for again after its connection was cut): those are dropped.
  if (anchor && newest_pushed_ && play_time <= *newest_pushed_) {
    continuation_limit_ = newest_pushed_;
  }
  if (continuation_limit_) {
    if (play_time <= *continuation_limit_) return;
    continuation_limit_.reset();
  }
  newest_pushed_ = newest_pushed_ ? std::max(*newest_pushed_, play_time) : play_time;
  staging_queue_bytes_ += PacketBytes(frame);
  staging_queue_.push_back(std::move(frame));
  // A packet at or beyond the window end completes the window. (Requiring the exact end would
  // leave a window whose timestamps do not land on it staged for ever.) Before that, the sound
  // becomes playable a batch at a time: a window may take as long to download as it plays, when
  // the download is held to the lead. (A batch of the largest packets is 400 KiB, so staging
  // needs no byte bound of its own.)
  const std::int64_t end = audio_window_end_.load(std::memory_order_relaxed);
  if (end > 0 && play_time >= end) {
    FlushStagingLocked();
    window_complete_.store(true, std::memory_order_release);
  } else if (staging_queue_.size() >= kPlaybackBatchPackets) {
    FlushStagingLocked();
  }
}

bool AudioRender::Start() {
  if (started_.load(std::memory_order_relaxed)) return true;
  if (!wake_event_ || !idle_event_ || !output_) return false;
  ZeroStatistics();
  first_packet_.store(true, std::memory_order_relaxed);
  resume_report_due_.store(false, std::memory_order_relaxed);
  {
    std::lock_guard<platform::Mutex> pcm(pcm_lock_);
    pcm_fill_ = 0;
  }
  {
    std::lock_guard<platform::Mutex> packets(packet_lock_);
    read_position_ = 0;
  }
  playback_clock_.store(kNoClock, std::memory_order_release);
  if (!decoder_.Open()) return false;
  wake_event_->Reset();
  idle_event_->Reset();  // a Stop without a back-off in progress left it set
  stop_.store(false, std::memory_order_relaxed);

  const std::int32_t current_mode = mode();
  if (current_mode == kLive || current_mode == kPlayback) {
    thread_ = platform::Thread::Start(
        [this, current_mode] {
          platform::SetCurrentThreadName("qx-audio-play");
          current_mode == kLive ? LiveThread() : PlaybackThread();
        },
        platform::ThreadPriority::Normal, platform::kLibraryThreadStackBytes);
    if (!thread_) {
      decoder_.Close();
      return false;
    }
  }
  started_.store(true, std::memory_order_relaxed);
  return true;
}

void AudioRender::Stop() {
  stop_.store(true, std::memory_order_relaxed);
  if (wake_event_) wake_event_->Set();
  if (idle_event_) idle_event_->Set();
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
  decoder_.Close();
  {
    std::lock_guard<platform::Mutex> packets(packet_lock_);
    ReleasePacketsLocked();
  }
  ZeroStatistics();
  started_.store(false, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Playout thread

void AudioRender::LiveThread() {
  while (!stop_.load(std::memory_order_relaxed)) {
    live_phase_.store(LivePhase::kStartingOutput, std::memory_order_relaxed);
    ZeroStatistics();
    {
      std::lock_guard<platform::Mutex> pcm(pcm_lock_);
      pcm_fill_ = 0;
    }
    first_packet_.store(true, std::memory_order_relaxed);
    {
      std::lock_guard<platform::Mutex> packets(packet_lock_);
      ReleasePacketsLocked();
    }
    // Cleared before the output starts, not after buffering: a device change that arrives while
    // the output starts up or buffers must end this cycle, or it would be forgotten and the
    // thread would wait for ever on a dead output.
    ended_.store(false, std::memory_order_relaxed);
    // A failed start is not final: the output keeps watching for devices and reports a new one
    // through OnStopped, which ends the waits below and starts the next cycle.
    output_->Start(this);

    // Every wait below is on the wake event, without time-out: the first OnRender, each packet
    // while not playing, a device change (OnStopped) and Stop set it. An output that cannot start
    // is thus waited for without polling until a device appears or the stream stops.
    live_phase_.store(LivePhase::kWaitingForRender, std::memory_order_relaxed);
    while (!render_seen_.load(std::memory_order_acquire) &&
           !stop_.load(std::memory_order_relaxed) && !ended_.load(std::memory_order_relaxed)) {
      CountPlayoutWait();
      wake_event_->Wait(platform::kWaitInfinite);
    }
    received_seconds_.store(0.0f, std::memory_order_relaxed);
    live_phase_.store(LivePhase::kBuffering, std::memory_order_relaxed);
    if (buffer_time() >= 0.0f) {
      while (!stop_.load(std::memory_order_relaxed) && !ended_.load(std::memory_order_relaxed) &&
             !(received_seconds_.load(std::memory_order_relaxed) > buffer_time())) {
        CountPlayoutWait();
        wake_event_->Wait(platform::kWaitInfinite);
      }
    }

    bool played = false;
    if (!stop_.load(std::memory_order_relaxed) && !ended_.load(std::memory_order_relaxed)) {
      RaiseState(kStatePlaying);
      ready_.store(true, std::memory_order_relaxed);
      live_phase_.store(LivePhase::kPlaying, std::memory_order_relaxed);
      played = true;
    }
    while (!stop_.load(std::memory_order_relaxed)) {
      if (ended_.load(std::memory_order_relaxed)) {
        RaiseState(kStateBuffering);
        break;
      }
      CountPlayoutWait();
      wake_event_->Wait(platform::kWaitInfinite);
    }
    live_phase_.store(LivePhase::kStoppingOutput, std::memory_order_relaxed);
    ended_.store(false, std::memory_order_relaxed);
    ready_.store(false, std::memory_order_relaxed);
    output_->Stop();
    if (!played) BackOff();
  }
  live_phase_.store(LivePhase::kIdle, std::memory_order_relaxed);
}

void AudioRender::PlaybackThread() {
  while (!stop_.load(std::memory_order_relaxed)) {
    {
      std::lock_guard<platform::Mutex> pcm(pcm_lock_);
      pcm_fill_ = 0;
    }
    ended_.store(false, std::memory_order_relaxed);
    // When the output cannot start, the thread stays and waits for the output's device watcher
    // (a device appearing) or for Stop, and it always stops the output before it leaves: a
    // started-but-failed output still has a watcher registered that calls back into this object.
    const bool running = output_->Start(this);
    if (running) ready_.store(true, std::memory_order_relaxed);
    bool device_changed = false;
    while (!stop_.load(std::memory_order_relaxed)) {
      if (ended_.load(std::memory_order_relaxed)) {
        RaiseState(kStateBuffering);
        device_changed = true;
        break;
      }
      CountPlayoutWait();
      wake_event_->Wait(platform::kWaitInfinite);
    }
    ended_.store(false, std::memory_order_relaxed);
    ready_.store(false, std::memory_order_relaxed);
    output_->Stop();
    // The old output no longer renders: the first sound the next one plays reports Playing.
    if (device_changed) resume_report_due_.store(true, std::memory_order_relaxed);
    if (!running) BackOff();
  }
}

void AudioRender::OnStopped() {
  ended_.store(true, std::memory_order_relaxed);
  if (wake_event_) wake_event_->Set();
}

// ---------------------------------------------------------------------------------------------
// Output render thread

void AudioRender::OnRender(std::uint8_t* buffer, std::int32_t byte_count, double clock) {
  if (buffer == nullptr || byte_count <= 0) return;
  std::memset(buffer, 0, static_cast<std::size_t>(byte_count));
  const std::int32_t current_mode = mode();
  if (current_mode == kLive && !render_seen_.load(std::memory_order_relaxed) &&
      !render_seen_.exchange(true, std::memory_order_acq_rel) && wake_event_) {
    wake_event_->Set();  // once in the object's life: the playout thread waits for it
  }
  if (!ready_.load(std::memory_order_relaxed)) return;
  if (current_mode != kLive && current_mode != kPlayback) return;

  for (std::int32_t offset = 0; offset < byte_count; offset += kMaxPieceBytes) {
    const std::int32_t piece = std::min(kMaxPieceBytes, byte_count - offset);
    const bool complete = current_mode == kLive ? RenderLive(buffer + offset, piece, clock)
                                                : RenderPlayback(buffer + offset, piece);
    if (!complete) break;
  }
}

bool AudioRender::RenderLive(std::uint8_t* buffer, std::int32_t byte_count, double clock) {
  std::unique_lock<platform::Mutex> pcm(pcm_lock_);
  std::int32_t remembered_second = 0;
  bool complete = true;
  while (pcm_fill_ < byte_count) {
    video::MediaFramePtr frame;
    std::size_t remaining = 0;
    {
      std::lock_guard<platform::Mutex> packets(packet_lock_);
      if (!packet_queue_.empty()) {
        packet_queue_bytes_ -= PacketBytes(packet_queue_.front());
        frame = std::move(packet_queue_.front());
        packet_queue_.pop_front();
        remaining = packet_queue_.size();
      }
    }
    if (frame == nullptr) {
      if (stop_.load(std::memory_order_relaxed) || ended_.load(std::memory_order_relaxed)) {
        ended_.store(true, std::memory_order_relaxed);
        if (wake_event_) wake_event_->Set();
      }
      // Nothing waits here for packets to arrive: the device (shared with other players on some
      // platforms) must get its buffer now. What there is goes out; the rest stays silent.
      complete = false;
      break;
    }

    // The late check is armed again whenever another whole second has been received, and stays
    // armed until a late packet is found with no more than a buffer time's worth queued behind it.
    const float buffer = buffer_time();
    const auto whole_second =
        static_cast<std::int32_t>(received_seconds_.load(std::memory_order_relaxed));
    if (!check_late_ && whole_second != remembered_second) check_late_ = true;
    remembered_second = whole_second;
    if (check_late_) {
      const float lateness = static_cast<float>(frame->arrival_time - clock) + buffer;
      if (lateness < 0.0f) {
        if (static_cast<float>(remaining) > buffer / 0.02f) {
          dropped_packets_.fetch_add(1, std::memory_order_relaxed);
          continue;  // the packet is released here
        }
        check_late_ = false;
      }
    }

    decoder_.Decode(frame->data.get(), frame->size);
    current_timestamp_.store(frame->rtp_timestamp, std::memory_order_relaxed);
    const std::int32_t decoded = decoder_.decoded_bytes();
    if (pcm_fill_ + decoded < kPcmBufferBytes) {
      std::memcpy(pcm_.data() + pcm_fill_, decoder_.output(), static_cast<std::size_t>(decoded));
      pcm_fill_ += decoded;
    }
    const std::int16_t level = decoder_.waveform_level();
    frame.reset();
    pcm.unlock();
    RaiseWaveform(level);
    pcm.lock();
  }

  const auto behind = static_cast<std::int32_t>(newest_timestamp_.load(std::memory_order_relaxed) -
                                                current_timestamp_.load(std::memory_order_relaxed));
  const float base_latency = static_cast<float>(behind) / 48000.0f;
  if (pcm_fill_ >= byte_count) {
    const float queued = static_cast<float>(pcm_fill_ - byte_count) / 3840.0f * 20.0f / 1000.0f;
    latency_.store(queued + base_latency, std::memory_order_relaxed);
    std::memcpy(buffer, pcm_.data(), static_cast<std::size_t>(byte_count));
    std::memmove(pcm_.data(), pcm_.data() + byte_count,
                 static_cast<std::size_t>(pcm_fill_ - byte_count));
    pcm_fill_ -= byte_count;
  } else {
    latency_.store(base_latency, std::memory_order_relaxed);
    std::memcpy(buffer, pcm_.data(), static_cast<std::size_t>(pcm_fill_));
    pcm_fill_ = 0;
  }
  return complete;
}

void AudioRender::TrimPlayedLocked() {
  // Played packets more than the seek-back horizon behind the last played one go, and the oldest
  // played ones beyond the count and byte bounds.
  while (read_position_ > 0 && !packet_queue_.empty() &&
         (packet_queue_.size() > kMaxPlaybackPackets ||
          packet_queue_bytes_ > kMaxPlaybackQueueBytes ||
          (played_any_ &&
           packet_queue_.front()->play_time < last_played_ - kPlaybackHistorySamples))) {
    packet_queue_bytes_ -= PacketBytes(packet_queue_.front());
    packet_queue_.pop_front();
    --read_position_;
    // A seek target that pointed at a trimmed packet starts the walk at the front; the walk then
    // finds the first packet at or after the target's play time.
    if (seek_read_position_ > 0) --seek_read_position_;
  }
}

bool AudioRender::RenderPlayback(std::uint8_t* buffer, std::int32_t byte_count) {
  std::unique_lock<platform::Mutex> pcm(pcm_lock_);
  // Ended (the device went away) counts like stop: the playout thread is about to stop the output
  // and joins this thread, which must not keep waiting for data or for the end of a pause.
  while (pcm_fill_ < byte_count && !stop_.load(std::memory_order_relaxed) &&
         !ended_.load(std::memory_order_relaxed)) {
    // Paused: the device gets silence at once and the PCM stays for Play (nothing sleeps in the
    // render callback).
    if (paused()) break;
    bool wait = false;
    bool played = false;
    std::int16_t level = 0;
    {
      std::lock_guard<platform::Mutex> packets(packet_lock_);
      if (seek_pending_) {
        read_position_ = seek_read_position_;
        last_played_ = seek_last_played_;
        played_any_ = true;
        seek_pending_ = false;
        // The sound goes on from the target: no gap to fill up to it.
        pcm_end_ = seek_last_played_ + kPacketSamples;
      }
      TrimPlayedLocked();
      const auto count = static_cast<std::int64_t>(packet_queue_.size());
      std::int64_t index = std::max<std::int64_t>(read_position_, 0);
      if (index >= count) {
        wait = true;
      } else if (played_any_ && packet_queue_[index]->play_time > pcm_end_ + kGapSamples &&
                 packet_queue_[index]->play_time >= last_played_) {
        // A gap in the sound (a recording whose sound is shorter than its pictures): silence up
        // to the next packet, so the clock the pictures follow runs on through it.
        const std::int64_t gap = packet_queue_[index]->play_time - pcm_end_;
        const std::int64_t room = std::max<std::int32_t>(byte_count - pcm_fill_, 4) / 4;
        const std::int64_t samples = std::min(gap, room);
        const auto bytes = static_cast<std::int32_t>(samples * 4);
        if (pcm_fill_ + bytes <= kPcmBufferBytes) {
          std::memset(pcm_.data() + pcm_fill_, 0, static_cast<std::size_t>(bytes));
          pcm_fill_ += bytes;
        }
        pcm_end_ += samples;
        starved_.store(false, std::memory_order_relaxed);
      } else {
        if (played_any_ && last_played_ > packet_queue_[index]->play_time) {
          while (index < count && packet_queue_[index]->play_time < last_played_) ++index;
        }
        if (index >= count) {
          // Everything queued is older than what was played; continue at the first packet that
          // has not arrived yet rather than past it.
          read_position_ = count;
          wait = true;
        } else {
          const video::MediaFrame* frame = packet_queue_[index].get();
          read_position_ = index + 1;
          if (!played_any_ || frame->play_time != last_played_) {
            // Decoded while the packet lock is held: the playback reset frees queued packets
            // under this lock, and this packet stays in the queue.
            decoder_.Decode(frame->data.get(), frame->size);
            const std::int32_t decoded = decoder_.decoded_bytes();
            if (pcm_fill_ + decoded <= kPcmBufferBytes) {
              std::memcpy(pcm_.data() + pcm_fill_, decoder_.output(),
                          static_cast<std::size_t>(decoded));
              pcm_fill_ += decoded;
            }
            last_played_ = frame->play_time;
            played_any_ = true;
            pcm_end_ = frame->play_time + decoded / 4;
            level = decoder_.waveform_level();
            played = true;
            starved_.store(false, std::memory_order_relaxed);
          }
        }
      }
    }
    if (wait) {
      starved_.store(true, std::memory_order_relaxed);
      if (recording_end_.load(std::memory_order_relaxed) && pcm_fill_ > 0) {
        // Nothing follows the recording's last packet: what is left plays out, padded with
        // silence, instead of staying kept for data that never comes.
        std::memset(pcm_.data() + pcm_fill_, 0, static_cast<std::size_t>(byte_count - pcm_fill_));
        pcm_end_ += (byte_count - pcm_fill_) / 4;
        pcm_fill_ = byte_count;
      }
      break;  // not downloaded yet: silence now, the PCM is kept
    } else if (played) {
      pcm.unlock();
      RaiseWaveform(level);
      Progress();
      pcm.lock();
    }
  }

  if (pcm_fill_ < byte_count) {
    pcm_empty_.store(pcm_fill_ == 0, std::memory_order_relaxed);
    if (pcm_fill_ == 0) Progress();
    return false;  // the device buffer stays silent, the PCM is kept
  }
  std::memcpy(buffer, pcm_.data(), static_cast<std::size_t>(byte_count));
  std::memmove(pcm_.data(), pcm_.data() + byte_count,
               static_cast<std::size_t>(pcm_fill_ - byte_count));
  pcm_fill_ -= byte_count;
  pcm_empty_.store(pcm_fill_ == 0, std::memory_order_relaxed);
  // The first sample just handed out lies (what is still buffered + this buffer) before the end of
  // the PCM.
  const std::int64_t clock = pcm_end_ - (pcm_fill_ + byte_count) / 4;
  playback_clock_.store(clock, std::memory_order_release);
  position_.store(static_cast<float>(clock) / 48000.0f, std::memory_order_relaxed);
  // After a device change the state went to Buffering; this is the sound playing again.
  if (resume_report_due_.exchange(false, std::memory_order_relaxed)) {
    pcm.unlock();
    RaiseState(kStatePlaying);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Application threads

bool AudioRender::SeekWithinQueue(float target_seconds) {
  std::lock_guard<platform::Mutex> packets(packet_lock_);
  // Before what is kept (released behind the play position) the pictures and sound at the
  // target are gone too: the session restarts there. One packet's slack keeps a seek to a
  // window's very start inside.
  if (!packet_queue_.empty() &&
      static_cast<double>(target_seconds) * 48000.0 <
          static_cast<double>(packet_queue_.front()->play_time - kPacketSamples)) {
    return false;
  }
  for (std::size_t i = 0; i < packet_queue_.size(); ++i) {
    const std::int64_t play_time = packet_queue_[i]->play_time;
    if (static_cast<float>(play_time) / 48000.0f >= target_seconds) {
      seek_read_position_ = static_cast<std::int64_t>(i);
      seek_last_played_ = play_time;
      seek_pending_ = true;
      return true;
    }
  }
  return false;
}

void AudioRender::ResetPlayback() {
  set_paused(true);
  {
    std::lock_guard<platform::Mutex> staging(staging_lock_);
    ReleaseStagingLocked();
  }
  {
    std::lock_guard<platform::Mutex> packets(packet_lock_);
    ReleasePacketsLocked();
    read_position_ = 0;
    last_played_ = 0;
    played_any_ = false;
    seek_read_position_ = 0;
    seek_last_played_ = 0;
    seek_pending_ = false;
  }
  running_position_.store(0, std::memory_order_relaxed);
  audio_window_end_.store(0, std::memory_order_relaxed);
  window_complete_.store(false, std::memory_order_relaxed);
  recording_end_.store(false, std::memory_order_relaxed);
  starved_.store(false, std::memory_order_relaxed);
  unwrap_started_.store(false, std::memory_order_relaxed);
  {
    std::lock_guard<platform::Mutex> staging(staging_lock_);
    newest_pushed_.reset();
    continuation_limit_.reset();
  }
  {
    std::lock_guard<platform::Mutex> pcm(pcm_lock_);
    pcm_.fill(0);
    pcm_fill_ = 0;
    pcm_end_ = 0;
    playback_clock_.store(kNoClock, std::memory_order_release);
    pcm_empty_.store(true, std::memory_order_relaxed);
  }
  ZeroStatistics();
  Progress();
}

}  // namespace quorix::audio
