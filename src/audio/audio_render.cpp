#include "audio/audio_render.h"

#include <quorix/player/player.hpp>

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "video/decode/media_clock.h"

namespace quorix::audio {

namespace {

constexpr int kStatePlaying = player::QuorixPlayerStatePlaying;
constexpr int kStateBuffering = player::QuorixPlayerStateBuffering;

// Every packet counts as 20 ms of sound for the received-seconds clock.
constexpr std::int32_t kPacketPcmBytes = 3840;

// A device buffer is filled in pieces of at most this many bytes, so that the PCM buffer always
// has room for one more decoded packet (up to 120 ms) while a piece is short of data. Without it a
// device asking for more than the PCM buffer holds could never be satisfied.
constexpr std::int32_t kMaxPieceBytes = PcmBuffer::kBytes - AudioDecoder::kOutputBytes;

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
  if (runner_.created()) return runner_.Create(nullptr);
  return runner_.Create(output ? std::move(output) : CreateDefaultAudioOutput());
}

void AudioRender::Destroy() {
  if (runner_.running()) Stop();
  runner_.Destroy();
  decoder_.Close();
  live_.CloseDecoder();
  recording_.ReleaseAll();
  live_.Clear();
}

void AudioRender::set_paused(bool paused) {
  const std::uint64_t handed = pause_control_.load(std::memory_order_relaxed) >> 1;
  pause_control_.store(((handed + 1) << 1) | (paused ? 1u : 0u), std::memory_order_release);
}

bool AudioRender::paused() const {
  const std::uint64_t control = pause_control_.load(std::memory_order_acquire);
  return (control & 1u) != 0 || reset_hold_.load(std::memory_order_acquire) == (control >> 1);
}

void AudioRender::Progress() {
  if (platform::Event* event = progress_.load(std::memory_order_acquire)) event->Set();
}

void AudioRender::RaiseState(int state) {
  if (hooks_.on_state != nullptr) hooks_.on_state(hooks_.user, state);
}

void AudioRender::RaiseWaveform(std::int16_t level) {
  if (hooks_.on_waveform != nullptr) hooks_.on_waveform(hooks_.user, level);
}

void AudioRender::ZeroRenderStatistics() {
  latency_.store(0.0f, std::memory_order_relaxed);
  late_drops_.store(0, std::memory_order_relaxed);
}

AudioRenderStats AudioRender::stats() const {
  AudioRenderStats stats;
  const bool live = mode() == kSessionModeLive;
  stats.position = live ? live_.position() : recording_.position();
  stats.latency = latency_.load(std::memory_order_relaxed);
  stats.dropped_packets = live_.dropped() + late_drops_.load(std::memory_order_relaxed);
  stats.ready = runner_.ready();
  stats.queued_packets = live ? live_.size() : recording_.playable_packets();
  stats.playout_phase = runner_.phase();
  stats.playout_waits = runner_.waits();
  stats.decodes_ahead = live_.decodes_ahead();
  stats.decodes_on_render = live_.decodes_on_render();
  return stats;
}

// ---------------------------------------------------------------------------------------------
// Reception thread

void AudioRender::PushPacket(video::MediaFramePtr frame) {
  if (frame == nullptr) return;
  if (mode() == kSessionModeLive) {
    PushLive(std::move(frame));
  } else {
    PushRecorded(std::move(frame));
  }
}

void AudioRender::PushLive(video::MediaFramePtr frame) {
  if (first_packet_.exchange(false, std::memory_order_relaxed)) {
    arrival_origin_ms_ = wall_clock_();
    frame->arrival_time = 0.0;
  } else {
    const float seconds = static_cast<float>(wall_clock_() - arrival_origin_ms_) / 1000.0f;
    frame->arrival_time = static_cast<double>(seconds);
  }
  newest_timestamp_.store(frame->rtp_timestamp, std::memory_order_relaxed);
  const float start = static_cast<float>(running_position_.load(std::memory_order_relaxed)) /
                      static_cast<float>(video::kAudioClockHz);
  const bool decode_due = live_.Push(std::move(frame), SecondsPerPacket(), start);
  // While not playing, the playout thread waits for the buffer time's worth of packets: every
  // packet lets it look again. While playing it is woken when decoding ahead fell behind.
  if (!runner_.ready() || decode_due) runner_.Wake();
}

void AudioRender::PushRecorded(video::MediaFramePtr frame) {
  // The running position follows the timestamps, so a recording's play times are continuous
  // across windows. Only a position the description set since the last packet is an anchor: a
  // Play in the middle of a window (a resume) leaves the timeline running on, where re-anchoring
  // would give the next packet the play time of the one before it.
  const bool anchor = first_packet_.exchange(false, std::memory_order_relaxed) &&
                      anchor_fresh_.exchange(false, std::memory_order_relaxed);
  const bool started = unwrap_started_;
  unwrap_started_ = true;
  if (anchor || !started) {
    frame->play_time = running_position_.load(std::memory_order_relaxed);
    anchor_fresh_.store(false, std::memory_order_relaxed);
  } else {
    const std::uint32_t step = frame->rtp_timestamp - last_timestamp_;  // wraps as intended
    const std::int64_t position =
        running_position_.fetch_add(step, std::memory_order_relaxed) + step;
    frame->play_time = position;
  }
  last_timestamp_ = frame->rtp_timestamp;
  recording_.Push(std::move(frame), anchor, audio_window_end_.load(std::memory_order_relaxed));
}

bool AudioRender::Start() {
  if (started_.load(std::memory_order_relaxed)) return true;
  if (!runner_.created()) return false;
  // The output is stopped: what the render thread owns may be set here.
  live_.Clear();
  ZeroRenderStatistics();
  first_packet_.store(true, std::memory_order_relaxed);
  resume_report_due_.store(false, std::memory_order_relaxed);
  pcm_.Clear();
  recording_.Rewind();
  if (!decoder_.Open()) return false;
  if (!live_.OpenDecoder()) {
    decoder_.Close();
    return false;
  }
  cycle_mode_ = mode();
  if (!runner_.Start(this, this)) {
    decoder_.Close();
    live_.CloseDecoder();
    return false;
  }
  started_.store(true, std::memory_order_relaxed);
  return true;
}

void AudioRender::Stop() {
  runner_.Stop();
  decoder_.Close();
  live_.CloseDecoder();
  recording_.ReleasePlayable();
  recording_.ZeroPosition();
  live_.Clear();
  ZeroRenderStatistics();
  started_.store(false, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Playout thread (the runner's cycle steps)

void AudioRender::Begin() {
  // The output is stopped: no render thread touches the PCM or the render statistics.
  pcm_.Clear();
  if (cycle_mode_ != kSessionModeLive) return;
  ZeroRenderStatistics();
  first_packet_.store(true, std::memory_order_relaxed);
  live_.Clear();
}

bool AudioRender::AwaitPlay(bool running) {
  // Playback plays as soon as the output runs; a failed start waits for a device.
  if (cycle_mode_ != kSessionModeLive) return running;
  runner_.set_phase(AudioOutputRunner::Phase::kWaitingForRender);
  runner_.WaitUntil([this] { return runner_.render_seen(); });
  live_.RestartReceived();
  runner_.set_phase(AudioOutputRunner::Phase::kBuffering);
  // What arrives while buffering is decoded ahead at once, so the first device buffers copy PCM.
  runner_.WaitUntil([this] {
    live_.DecodeAhead();
    return LiveBufferFilled(live_.received_seconds(), buffer_time());
  });
  return !runner_.stopping() && !runner_.ended();
}

void AudioRender::OnPlay() {
  if (cycle_mode_ == kSessionModeLive) RaiseState(kStatePlaying);
}

void AudioRender::Serve() {
  if (cycle_mode_ == kSessionModeLive) live_.DecodeAhead();
}

void AudioRender::OnDeviceLost() { RaiseState(kStateBuffering); }

void AudioRender::End(bool device_lost) {
  // Playback: the old output no longer renders; the first sound the next one plays reports
  // Playing.
  if (cycle_mode_ != kSessionModeLive && device_lost) {
    resume_report_due_.store(true, std::memory_order_relaxed);
  }
}

void AudioRender::OnStopped() { runner_.OnStopped(); }

// ---------------------------------------------------------------------------------------------
// Output render thread

void AudioRender::OnRender(std::uint8_t* buffer, std::int32_t byte_count, double clock) {
  if (buffer == nullptr || byte_count <= 0) return;
  std::memset(buffer, 0, static_cast<std::size_t>(byte_count));
  const SessionMode current_mode = mode();
  if (current_mode == kSessionModeLive) runner_.NoteRender();  // the playout thread waits for it
  if (!runner_.ready()) return;
  if (current_mode != kSessionModeLive && current_mode != kSessionModePlayback) return;

  for (std::int32_t offset = 0; offset < byte_count; offset += kMaxPieceBytes) {
    const std::int32_t piece = std::min(kMaxPieceBytes, byte_count - offset);
    const bool complete = current_mode == kSessionModeLive
                              ? RenderLive(buffer + offset, piece, clock)
                              : RenderPlayback(buffer + offset, piece);
    if (!complete) break;
  }
}

bool AudioRender::RenderLive(std::uint8_t* buffer, std::int32_t byte_count, double clock) {
  catch_up_.remembered_second = 0;
  bool complete = true;
  bool decode_due = false;
  while (pcm_.fill() < byte_count) {
    // The packet's arrival time and what is queued behind it are the queue's to fill in.
    LivePacketMoment moment;
    moment.clock = clock;
    moment.buffer_time = buffer_time();
    moment.received_seconds = live_.received_seconds();
    const LiveQueue::Taken taken = live_.Take(&catch_up_, moment, &pcm_);
    decode_due = taken.decode_due;
    if (taken.kind == LiveQueue::Taken::kEmpty) {
      // Nothing waits here for packets to arrive: the device (shared with other players on some
      // platforms) must get its buffer now. What there is goes out; the rest stays silent.
      complete = false;
      break;
    }
    if (taken.kind == LiveQueue::Taken::kDropped) {
      late_drops_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    current_timestamp_ = taken.rtp_timestamp;
    RaiseWaveform(taken.level);
  }
  if (decode_due) runner_.Wake();

  const std::int32_t handed = std::min(pcm_.fill(), byte_count);
  latency_.store(LiveLatencySeconds(newest_timestamp_.load(std::memory_order_relaxed),
                                    current_timestamp_, pcm_.fill() - handed),
                 std::memory_order_relaxed);
  pcm_.Take(buffer, handed);
  return complete;
}

void AudioRender::AdoptGeneration(std::uint64_t generation) {
  // The session reset the recording: what was buffered belongs to the old position.
  pcm_.Reset();
  pcm_generation_ = generation;
}

bool AudioRender::RenderPlayback(std::uint8_t* buffer, std::int32_t byte_count) {
  // Ended (the device went away) counts like stop: the playout thread is about to stop the output
  // and joins this thread, which must not keep waiting for data or for the end of a pause.
  while (pcm_.fill() < byte_count && !runner_.stopping() && !runner_.ended()) {
    // Paused: the device gets silence at once and the PCM stays for Play (nothing sleeps in the
    // render callback).
    if (paused()) break;
    const RecordingQueue::Step step =
        recording_.Next(pcm_generation_, byte_count, &pcm_, &decoder_);
    if (step.kind == RecordingQueue::Step::kNewGeneration) {
      AdoptGeneration(step.generation);
      continue;
    }
    if (step.kind == RecordingQueue::Step::kWait) break;  // silence now, the PCM is kept
    if (step.kind == RecordingQueue::Step::kPlayed) {
      RaiseWaveform(step.level);
      Progress();
    }
  }

  std::uint64_t current = pcm_generation_;
  if (pcm_.fill() < byte_count) {
    if (!recording_.Publish(pcm_generation_, pcm_.empty(), std::nullopt, &current)) {
      AdoptGeneration(current);
    }
    if (pcm_.empty()) Progress();
    return false;  // the device buffer stays silent, the PCM is kept
  }
  // The first sample handed out lies (what stays buffered + this buffer) before the end of the
  // PCM.
  const std::int64_t clock = pcm_.end() - pcm_.fill() / 4;
  if (!recording_.Publish(pcm_generation_, pcm_.fill() == byte_count, clock, &current)) {
    AdoptGeneration(current);
    return false;  // reset meanwhile: the next device buffer starts from the new position
  }
  pcm_.Take(buffer, byte_count);
  // After a device change the state went to Buffering; this is the sound playing again.
  if (resume_report_due_.exchange(false, std::memory_order_relaxed)) RaiseState(kStatePlaying);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Network thread

void AudioRender::ResetPlayback() {
  // Paused until the control path hands over its next value (the session's Play or its own
  // pause after the reset).
  reset_hold_.store(pause_control_.load(std::memory_order_acquire) >> 1, std::memory_order_release);
  recording_.Reset();
  running_position_.store(0, std::memory_order_relaxed);
  audio_window_end_.store(0, std::memory_order_relaxed);
  unwrap_started_ = false;
  Progress();
}

}  // namespace quorix::audio
