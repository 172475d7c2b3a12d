// The audio pipeline of one stream: it queues the received Opus packets, decodes them on demand
// into a PCM buffer that the audio output drains, reports a waveform level per packet, holds the
// sound back until the buffer time has been received (live), drops late packets (live), stages a
// playback window until it is complete, serves pause and seek (playback), and restarts the output
// after a device change.
//
// Units: RTP timestamps and play times count 48 kHz samples; PCM is 48 kHz stereo 16-bit
// interleaved, 192,000 bytes per second, 3840 bytes per 20 ms; seconds are float unless noted.
//
// Threads:
//  - reception (network) thread: Create, Start, Stop, PushPacket, and the session-description
//    setters (mode, running position, audio window end, first packet);
//  - playout thread (owned): starts, watches and restarts the output, raises on_state;
//  - output render thread: OnRender (raises on_waveform), OnStopped;
//  - device notification thread: OnStopped;
//  - statistics thread: position, latency, dropped_packets, ready;
//  - the session's network thread also hands it the buffer time and, for a seek that restarts a
//    recording, runs ResetPlayback between receptions;
//  - application threads: paused flag, first packet, SeekWithinQueue, the output's volume
//    controls; the presentation thread: playback_clock, live_clock_rtp.
// Hooks are installed before Start and are called without any of this object's locks held.
//
// Locks: the staging lock (staging queue) is always taken before the packet lock (packet queue,
// read position, last played position, seek target); the PCM lock (PCM buffer, its fill and its
// end position) is taken before the packet lock when both are needed. Nothing else nests. The
// members say which lock guards them (QUORIX_GUARDED_BY), and the clang build checks it.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "audio/audio_decoder.h"
#include "audio/audio_output.h"
#include "core/stream_hooks.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "video/decode/media_frame.h"

namespace quorix::audio {

class AudioRender final : public AudioOutputCallback {
 public:
  // One second of PCM at 48 kHz stereo 16-bit.
  static constexpr std::int32_t kPcmBufferBytes = 192000;
  // Every packet counts as 20 ms of sound for the received-seconds clock.
  static constexpr std::int32_t kPacketPcmBytes = 3840;
  // Live packets beyond 30 s of sound (15 times the largest buffer time) are dropped oldest
  // first, so a session without a working device cannot grow the queue without end.
  static constexpr std::size_t kMaxLivePackets = 1500;
  // Playback keeps played packets for seeking back; beyond 30 minutes of them the oldest played
  // ones go (a seek before them restarts the session, as a seek outside the queue always does).
  static constexpr std::size_t kMaxPlaybackPackets = 90000;
  // Byte bounds beside the counts, for packets larger than sound needs (a hostile or broken
  // sender; a frame may carry up to 8 KiB): the live queue drops its oldest packets beyond 4 MiB
  // (counted as dropped) and the played packets of a recording go beyond 64 MiB.
  static constexpr std::size_t kMaxLiveQueueBytes = std::size_t{4} << 20;
  static constexpr std::size_t kMaxPlaybackQueueBytes = std::size_t{64} << 20;
  // Playback: staged packets become playable in batches of this many (one second of sound), and
  // at the window's last packet.
  static constexpr std::size_t kPlaybackBatchPackets = 50;
  // Playback: played packets more than this far (48 kHz samples) behind the last played one are
  // released; a seek back beyond them restarts the session.
  static constexpr std::int64_t kPlaybackHistorySamples = 5 * 48000;
  // One 20 ms packet, and the silence between packets (samples) beyond which the sound has a gap
  // that playback fills with silence.
  static constexpr std::int64_t kPacketSamples = 960;
  static constexpr std::int64_t kGapSamples = 2 * kPacketSamples;
  // Value of playback_clock while nothing has been handed to the output since the last reset.
  static constexpr std::int64_t kNoClock = -1;

  enum Mode : std::int32_t { kLive = 0, kPlayback = 1 };

  // Where the live playout thread is; for diagnostics and for tests that must not race it.
  enum class LivePhase : std::int32_t {
    kIdle,              // no live playout thread
    kStartingOutput,    // packets flushed, output being started
    kWaitingForRender,  // output started, no OnRender yet
    kBuffering,         // received seconds counted from 0 up to the buffer time
    kPlaying,           // ready: real PCM goes out
    kStoppingOutput,
  };

  // Milliseconds since 1970, as the arrival clock of live packets. Tests pass a clock they drive.
  using WallClock = std::int64_t (*)();

  explicit AudioRender(WallClock wall_clock = nullptr);
  ~AudioRender() override;  // stops and destroys if the owner did not
  AudioRender(const AudioRender&) = delete;
  AudioRender& operator=(const AudioRender&) = delete;

  // --- lifecycle (reception thread; the owner calls Stop before Destroy) ---
  void SetHooks(const AudioRenderHooks& hooks) { hooks_ = hooks; }
  // 2 channels, 48000 Hz, 16 bits per sample at construction. Values of 0 or less are ignored.
  void SetFormat(std::int32_t channels, std::int32_t sample_rate, std::int32_t bits_per_sample);
  // Creates the events and the output: `output` when given (tests, other devices), else the
  // platform's default output. false when an event cannot be created.
  bool Create(std::unique_ptr<AudioOutput> output = nullptr);
  // Deletes the output, closes the decoder, releases every queued packet of both queues. Stops
  // first when the owner did not.
  void Destroy();
  // Opens the decoder and starts the playout thread for the current mode; true at once when
  // already started. false when libopus or the thread cannot be created.
  bool Start();
  // Joins the playout thread (which stops the output), closes the decoder, releases the packet
  // queue (not the staging queue) and zeroes the statistics.
  void Stop();
  // Takes ownership of `frame` (an audio packet: data, size, rtp_timestamp filled). A null frame
  // is ignored.
  void PushPacket(video::MediaFramePtr frame);

  // --- AudioOutputCallback (output threads) ---
  void OnStopped() override;
  void OnRender(std::uint8_t* buffer, std::int32_t byte_count, double clock) override;

  // --- settings written by the player core and the session ---
  void set_buffer_time(float seconds) { buffer_time_.store(seconds, std::memory_order_relaxed); }
  float buffer_time() const { return buffer_time_.load(std::memory_order_relaxed); }
  // Copied in by the reception thread before Start; 1 (playback) at construction.
  void set_mode(std::int32_t mode) { mode_.store(mode, std::memory_order_relaxed); }
  std::int32_t mode() const { return mode_.load(std::memory_order_relaxed); }
  // Playback only: set by Pause, cleared by Play. While set the device gets silence and the
  // pipeline hands out nothing new (the render thread does not wait for Play).
  void set_paused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
  bool paused() const { return paused_.load(std::memory_order_relaxed); }
  // The next packet re-anchors the arrival clock (live) or the running position (playback).
  void set_first_packet() { first_packet_.store(true, std::memory_order_relaxed); }
  // Playback: 48 kHz position of the next packet, from the session description's presentation
  // start; advanced by every packet's timestamp step.
  void set_running_position(std::int64_t position) {
    running_position_.store(position, std::memory_order_relaxed);
    anchor_fresh_.store(true, std::memory_order_relaxed);
  }
  std::int64_t running_position() const {
    return running_position_.load(std::memory_order_relaxed);
  }
  // Playback: 48 kHz play time of the last packet of the requested window; the staged window
  // becomes playable when a packet reaches it.
  void set_audio_window_end(std::int64_t end) {
    audio_window_end_.store(end, std::memory_order_relaxed);
  }
  std::int64_t audio_window_end() const {
    return audio_window_end_.load(std::memory_order_relaxed);
  }
  // Set when a playback window became playable; read and cleared by the session.
  bool window_complete() const { return window_complete_.load(std::memory_order_acquire); }
  void clear_window_complete() { window_complete_.store(false, std::memory_order_relaxed); }

  // --- a recording's lead and end (any thread) ---
  // Newest play time pushed (staged or queued) since the last reset; false when none.
  bool NewestPlayTime(std::int64_t* play_time) const;
  // Encoded bytes of the packets held in both playback queues. Takes both queue locks briefly.
  std::uint64_t held_bytes() const;
  // Makes whatever is staged playable now (the recording's last window).
  void FlushStaging();
  // The recording's last packet is queued: at the end of the queue the rest of the PCM plays out
  // padded with silence. Cleared by ResetPlayback.
  void MarkRecordingEnd() { recording_end_.store(true, std::memory_order_relaxed); }
  // Every queued packet was played and the PCM handed to the output.
  bool PlaybackDrained() const;
  // The output wanted sound and no packet was there (the sound ended, or the download lags)
  // since a packet last played. Not set while paused.
  bool starved() const { return starved_.load(std::memory_order_relaxed); }
  // Set whenever a packet plays or the PCM runs out, so a reader held back by the lead wakes.
  // Borrowed; null to stop.
  void set_progress_event(platform::Event* event) {
    progress_.store(event, std::memory_order_release);
  }

  // --- seeking (playback) ---
  // Application thread. Finds the first queued packet whose play time in seconds (play_time /
  // 48000 as a float) is at least `target_seconds` and makes it the seek target; the render
  // thread continues after that packet within one device buffer. false when no queued packet is
  // that late: the session then restarts at the new position and resets (ResetPlayback).
  bool SeekWithinQueue(float target_seconds);
  // Network thread, while no reception pushes packets. Sets the paused flag, empties both queues
  // (one lock at a time), zeroes the read and last played positions, running position, audio
  // window end, seek target, window-complete flag, PCM buffer, fill, audio clock and statistics.
  // The PCM part waits for a fill in progress.
  void ResetPlayback();

  // --- statistics (statistics thread; relaxed reads) ---
  float position() const { return position_.load(std::memory_order_relaxed); }  // seconds
  float latency() const { return latency_.load(std::memory_order_relaxed); }    // seconds
  std::int64_t dropped_packets() const { return dropped_packets_.load(std::memory_order_relaxed); }
  // The output takes real data (the buffer time has passed, live; the output runs, playback).
  bool ready() const { return ready_.load(std::memory_order_relaxed); }
  bool started() const { return started_.load(std::memory_order_relaxed); }
  LivePhase live_phase() const { return live_phase_.load(std::memory_order_relaxed); }
  // Waits the playout thread has begun since construction: it waits on events only, so this grows
  // with events (packets while buffering, device changes), never with time.
  std::uint64_t playout_waits() const { return playout_waits_.load(std::memory_order_relaxed); }
  // Packets in the packet queue (playable or, in playback, kept for seeking). Takes the packet
  // lock briefly.
  std::size_t queued_packets() const;

  // --- audio clock for the presentation (any thread) ---
  // Playback: the recording position, in 48 kHz units (the units of play_time and of the audio
  // RTP timestamps), of the first sample of the PCM most recently handed to the output; the device
  // plays it within one device buffer. kNoClock until sound has gone out after Start or a reset.
  std::int64_t playback_clock() const { return playback_clock_.load(std::memory_order_acquire); }
  // The same position in milliseconds (floor), kNoClock when there is none.
  std::int64_t playback_clock_ms() const;
  // Live: the RTP timestamp (48 kHz) of the packet most recently decoded for the output; its
  // sound reaches the device within the latency estimate. 0 before the first packet.
  std::uint32_t live_clock_rtp() const {
    return current_timestamp_.load(std::memory_order_relaxed);
  }

  // The output, for the volume controls (any thread). Null before Create and after Destroy.
  AudioOutput* output() const { return output_.get(); }

 private:
  using FrameQueue = std::deque<video::MediaFramePtr>;

  void LiveThread();
  void PlaybackThread();
  void CountPlayoutWait() { playout_waits_.fetch_add(1, std::memory_order_relaxed); }
  void ZeroStatistics();
  // Empty the packet queue or the staging queue, with its byte count.
  void ReleasePacketsLocked() QUORIX_REQUIRES(packet_lock_);
  void ReleaseStagingLocked() QUORIX_REQUIRES(staging_lock_);
  void FlushStagingLocked() QUORIX_REQUIRES(staging_lock_);
  void Progress();
  float SecondsPerPacket() const;
  void RaiseState(int state);
  void RaiseWaveform(std::int16_t level);
  // Both return false when they stopped early (no more data will come for this buffer).
  bool RenderLive(std::uint8_t* buffer, std::int32_t byte_count, double clock);
  bool RenderPlayback(std::uint8_t* buffer, std::int32_t byte_count);
  // Playback, packet lock held: drops played packets beyond kMaxPlaybackPackets.
  void TrimPlayedLocked() QUORIX_REQUIRES(packet_lock_);
  // Waits up to 100 ms or until stopped; keeps an output that fails at once from spinning.
  void BackOff();

  WallClock wall_clock_;
  AudioRenderHooks hooks_;

  // Format (before Start).
  std::int32_t channels_ = 2;
  std::int32_t sample_rate_ = 48000;
  std::int32_t bits_per_sample_ = 16;

  std::atomic<float> buffer_time_{0.0f};
  std::atomic<std::int32_t> mode_{kPlayback};
  std::atomic<bool> paused_{false};

  AudioDecoder decoder_;  // render thread while the output runs; reception thread otherwise
  std::unique_ptr<AudioOutput> output_;

  // Nesting order: the staging lock before the packet lock; the PCM lock before the packet lock.
  mutable platform::Mutex staging_lock_ QUORIX_ACQUIRED_BEFORE(packet_lock_);
  mutable platform::Mutex packet_lock_;
  platform::Mutex pcm_lock_ QUORIX_ACQUIRED_BEFORE(packet_lock_);
  FrameQueue packet_queue_ QUORIX_GUARDED_BY(packet_lock_);
  FrameQueue staging_queue_ QUORIX_GUARDED_BY(staging_lock_);
  std::size_t packet_queue_bytes_ QUORIX_GUARDED_BY(packet_lock_) = 0;    // bytes in packet_queue_
  std::size_t staging_queue_bytes_ QUORIX_GUARDED_BY(staging_lock_) = 0;  // bytes in staging_queue_
  std::unique_ptr<platform::Event> wake_event_;  // the playout thread waits here
  std::unique_ptr<platform::Event> idle_event_;  // the back-off after a failed output cycle
  std::unique_ptr<platform::Thread> thread_;

  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> ready_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> render_seen_{false};
  std::atomic<bool> first_packet_{false};
  std::atomic<bool> window_complete_{false};
  std::atomic<bool> recording_end_{false};
  std::atomic<bool> starved_{false};
  std::atomic<bool> pcm_empty_{true};
  std::atomic<bool> anchor_fresh_{false};    // the description set the running position
  std::atomic<bool> unwrap_started_{false};  // a packet was unwrapped since the last reset
  std::atomic<platform::Event*> progress_{nullptr};
  // Staging lock: newest play time pushed since the reset, and the drop limit of a window that
  // repeats packets already kept.
  std::optional<std::int64_t> newest_pushed_ QUORIX_GUARDED_BY(staging_lock_);
  std::optional<std::int64_t> continuation_limit_ QUORIX_GUARDED_BY(staging_lock_);
  // Playback: set by the playout thread once it replaced an output after a device change,
  // taken by the render thread with the first sound it then hands out (Playing again).
  std::atomic<bool> resume_report_due_{false};
  std::atomic<LivePhase> live_phase_{LivePhase::kIdle};
  std::atomic<std::uint64_t> playout_waits_{0};

  // PCM not yet handed to the output.
  std::array<std::uint8_t, kPcmBufferBytes> pcm_ QUORIX_GUARDED_BY(pcm_lock_){};
  std::int32_t pcm_fill_ QUORIX_GUARDED_BY(pcm_lock_) = 0;
  // Playback: 48 kHz position just after the last appended sample.
  std::int64_t pcm_end_ QUORIX_GUARDED_BY(pcm_lock_) = 0;

  // Live accounting.
  std::int64_t arrival_origin_ms_ = 0;               // reception thread
  std::atomic<std::uint32_t> newest_timestamp_{0};   // written by reception, read by render
  std::atomic<std::uint32_t> current_timestamp_{0};  // written by render only
  std::atomic<float> received_seconds_{0.0f};        // reception adds, playout zeroes
  bool check_late_ = false;                          // render thread

  // Playback accounting.
  std::atomic<std::int64_t> running_position_{0};
  std::uint32_t last_timestamp_ = 0;  // reception thread
  std::atomic<std::int64_t> audio_window_end_{0};
  std::int64_t read_position_ QUORIX_GUARDED_BY(packet_lock_) = 0;
  std::int64_t last_played_ QUORIX_GUARDED_BY(packet_lock_) = 0;
  // Nothing played since Start or reset: the first packet always plays.
  bool played_any_ QUORIX_GUARDED_BY(packet_lock_) = false;
  std::int64_t seek_read_position_ QUORIX_GUARDED_BY(packet_lock_) = 0;
  std::int64_t seek_last_played_ QUORIX_GUARDED_BY(packet_lock_) = 0;
  bool seek_pending_ QUORIX_GUARDED_BY(packet_lock_) = false;
  std::atomic<std::int64_t> playback_clock_{kNoClock};

  // Statistics block.
  std::atomic<float> position_{0.0f};
  std::atomic<float> latency_{0.0f};
  std::atomic<std::int64_t> dropped_packets_{0};
};

}  // namespace quorix::audio
