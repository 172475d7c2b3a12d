// The audio pipeline of one stream: it queues the received Opus packets, decodes them (live: on
// the playout thread, ahead of the output; a recording: as the output asks) into a PCM buffer
// that the audio output drains, reports a waveform level per packet, holds the sound back until
// the buffer time has been received (live), drops late packets (live), stages a playback window
// until it is complete, serves pause and seek (playback), and restarts the output after a device
// change.
//
// It composes pieces that each keep their own state: the output runner (the playout thread and
// the output's lifecycle), the live queue and the live schedule (when live sound plays), the
// recording queue (staging, seeking, the recording's clock) and the PCM buffer (the render
// thread's). Each piece has one lock or none, and no call holds two.
//
// Units: RTP timestamps and play times count 48 kHz samples; PCM is 48 kHz stereo 16-bit
// interleaved, 192,000 bytes per second, 3840 bytes per 20 ms; seconds are float unless noted.
//
// Threads:
//  - reception (network) thread: Create, Start, Stop, Destroy, PushPacket, and the settings the
//    session description brings (mode, running position, audio window end); the session's network
//    thread also hands it the buffer time and, for a seek that restarts a recording, runs
//    ResetPlayback between receptions;
//  - playout thread (owned by the runner): starts, watches and restarts the output, raises
//    on_state, decodes live sound ahead of the output;
//  - output render thread: OnRender (raises on_waveform, and on_state after a device change in
//    playback); OnStopped also on the device notification thread;
//  - application threads: paused flag, first packet, SeekWithinQueue, the output's volume
//    controls;
//  - the presentation and statistics threads: playback_clock, stats, the recording's lead.
// Hooks are installed before Start and are called without any lock held.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "audio/audio_decoder.h"
#include "audio/audio_output.h"
#include "audio/audio_output_runner.h"
#include "audio/live_queue.h"
#include "audio/live_schedule.h"
#include "audio/pcm_buffer.h"
#include "audio/recording_queue.h"
#include "core/session_mode.h"
#include "core/stream_hooks.h"
#include "platform/event.h"
#include "video/decode/media_clock.h"
#include "video/decode/media_frame.h"

namespace quorix::audio {

// The pipeline's statistics as one moment's copy.
struct AudioRenderStats {
  float position = 0.0f;  // seconds: live, what was received; playback, the audio clock
  float latency = 0.0f;   // seconds between the newest received sound and what plays (live)
  std::int64_t dropped_packets = 0;  // live: at the queue's bounds and late
  bool ready = false;                // the output takes real data
  std::size_t queued_packets = 0;    // live: waiting; playback: playable or kept for seeking
  AudioOutputRunner::Phase playout_phase = AudioOutputRunner::Phase::kIdle;
  // Waits of the playout thread since construction (it waits on events only, so this grows with
  // events, never with time).
  std::uint64_t playout_waits = 0;
  // Live: packets the playout thread decoded ahead of the output, and those the render thread
  // had to decode itself because none was ready, since construction.
  std::uint64_t decodes_ahead = 0;
  std::uint64_t decodes_on_render = 0;
};

class AudioRender final : public AudioOutputCallback, private AudioOutputRunner::Cycle {
 public:
  // Value of playback_clock while nothing has been handed to the output since the last reset.
  static constexpr std::int64_t kNoClock = RecordingQueue::kNoClock;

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
  // Deletes the output, closes the decoder, releases every queued packet. Stops first when the
  // owner did not.
  void Destroy();
  // Opens the decoder and starts the playout thread for the current mode; true at once when
  // already started. false when libopus or the thread cannot be created.
  bool Start();
  // Joins the playout thread (which stops the output), closes the decoder, releases the playable
  // packets (not the staged ones) and zeroes the statistics.
  void Stop();
  // Takes ownership of `frame` (an audio packet: data, size, rtp_timestamp filled). A null frame
  // is ignored.
  void PushPacket(video::MediaFramePtr frame);

  // --- AudioOutputCallback (output threads) ---
  void OnStopped() override;
  void OnRender(std::uint8_t* buffer, std::int32_t byte_count, double clock) override;

  // --- settings written by the session ---
  void set_buffer_time(float seconds) { buffer_time_.store(seconds, std::memory_order_relaxed); }
  float buffer_time() const { return buffer_time_.load(std::memory_order_relaxed); }
  // Copied in by the reception thread before Start; playback at construction.
  void set_mode(SessionMode mode) { mode_.store(mode, std::memory_order_relaxed); }
  SessionMode mode() const { return mode_.load(std::memory_order_relaxed); }
  // Playback only: the control path's pause (set by Pause, cleared by Play), a value the render
  // thread looks at for every device buffer. While paused the device gets silence and the
  // pipeline hands out nothing new (the render thread does not wait for Play). set_paused is
  // called by the session's control path only (the session serialises those calls); a reset
  // (ResetPlayback) also pauses, until the control path next hands over a value.
  void set_paused(bool paused);
  bool paused() const;
  // The next packet re-anchors the arrival clock (live) or the running position (playback).
  void set_first_packet() { first_packet_.store(true, std::memory_order_relaxed); }
  // Playback: 48 kHz position of the next packet, from the session description's presentation
  // start; advanced by every packet's timestamp step.
  void set_running_position(std::int64_t position) {
    running_position_.store(position, std::memory_order_relaxed);
    anchor_fresh_.store(true, std::memory_order_relaxed);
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
  bool window_complete() const { return recording_.window_complete(); }
  void clear_window_complete() { recording_.clear_window_complete(); }

  // --- a recording's lead and end (any thread) ---
  // Newest play time pushed (staged or queued) since the last reset; false when none.
  bool NewestPlayTime(std::int64_t* play_time) const {
    return recording_.NewestPlayTime(play_time);
  }
  // Encoded bytes of the packets held, staged and playable.
  std::uint64_t held_bytes() const { return recording_.held_bytes(); }
  // Makes whatever is staged playable now (the recording's last window).
  void FlushStaging() { recording_.FlushStaging(); }
  // The recording's last packet is queued: at the end of the queue the rest of the PCM plays out
  // padded with silence. Cleared by ResetPlayback.
  void MarkRecordingEnd() { recording_.MarkRecordingEnd(); }
  // Every queued packet was played and the PCM handed to the output.
  bool PlaybackDrained() const { return recording_.Drained(); }
  // The output wanted sound and no packet was there (the sound ended, or the download lags)
  // since a packet last played. Not set while paused.
  bool starved() const { return recording_.starved(); }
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
  bool SeekWithinQueue(float target_seconds) { return recording_.Seek(target_seconds); }
  // Network thread, while no reception pushes packets. Pauses (until the next set_paused),
  // empties the queue, zeroes the running position, audio window end, seek target,
  // window-complete flag, audio clock and position; the render thread drops its PCM at its next
  // device buffer.
  void ResetPlayback();

  // --- state and statistics (any thread) ---
  bool started() const { return started_.load(std::memory_order_relaxed); }
  AudioRenderStats stats() const;

  // --- audio clock for the presentation (any thread) ---
  // Playback: the recording position, in 48 kHz units (the units of play_time and of the audio
  // RTP timestamps), of the first sample of the PCM most recently handed to the output; the device
  // plays it within one device buffer. kNoClock until sound has gone out after Start or a reset.
  std::int64_t playback_clock() const { return recording_.clock(); }

  // The output, for the volume controls (any thread). Null before Create and after Destroy.
  AudioOutput* output() const { return runner_.output(); }

 private:
  // AudioOutputRunner::Cycle (playout thread), for the mode the pipeline started in.
  void Begin() override;
  bool AwaitPlay(bool running) override;
  void OnPlay() override;
  void Serve() override;
  void OnDeviceLost() override;
  void End(bool device_lost) override;

  float SecondsPerPacket() const;
  void Progress();
  void RaiseState(int state);
  void RaiseWaveform(std::int16_t level);
  void PushLive(video::MediaFramePtr frame);
  void PushRecorded(video::MediaFramePtr frame);
  // Both return false when they stopped early (no more data will come for this buffer).
  bool RenderLive(std::uint8_t* buffer, std::int32_t byte_count, double clock);
  bool RenderPlayback(std::uint8_t* buffer, std::int32_t byte_count);
  // Render thread: the PCM starts again, empty, for a newer generation of the recording queue.
  void AdoptGeneration(std::uint64_t generation);
  // Zeroes what the render thread counts; only while the output is stopped.
  void ZeroRenderStatistics();

  WallClock wall_clock_;
  AudioRenderHooks hooks_;

  // Format (before Start).
  std::int32_t channels_ = 2;
  std::int32_t sample_rate_ = static_cast<std::int32_t>(video::kAudioClockHz);
  std::int32_t bits_per_sample_ = 16;

  // Settings: written by the session's threads, read everywhere.
  std::atomic<float> buffer_time_{0.0f};
  std::atomic<SessionMode> mode_{kSessionModePlayback};
  // The pause, as two values of one writer each, so that neither thread's write can undo the
  // other's: the control path's value with a count of its hand-overs (count << 1 | paused), and
  // the count the network thread's last reset paused at (a reset holds the sound until the
  // control path hands over a newer value). kNoResetHold: no reset holds it.
  static constexpr std::uint64_t kNoResetHold = ~std::uint64_t{0};
  std::atomic<std::uint64_t> pause_control_{0};          // control path
  std::atomic<std::uint64_t> reset_hold_{kNoResetHold};  // network thread
  // Set by whoever asks for a re-anchor, taken by the reception thread with the next packet.
  std::atomic<bool> first_packet_{false};
  std::atomic<bool> started_{false};  // reception thread
  std::atomic<platform::Event*> progress_{nullptr};

  AudioOutputRunner runner_;
  SessionMode cycle_mode_ = kSessionModePlayback;  // set by Start before the playout thread
  LiveQueue live_;
  RecordingQueue recording_;

  // Render thread while the output runs; the reception and playout threads only while it is
  // stopped. The decoder is a recording's (live sound is decoded by the live queue's own).
  AudioDecoder decoder_;
  PcmBuffer pcm_;
  std::uint64_t pcm_generation_ = 0;  // the recording queue's generation the PCM belongs to
  LiveCatchUp catch_up_;
  // Playback: set by the playout thread once it replaced an output after a device change, taken
  // by the render thread with the first sound it then hands out (Playing again).
  std::atomic<bool> resume_report_due_{false};

  // Live, reception thread: the arrival clock's origin and the newest timestamp pushed.
  std::int64_t arrival_origin_ms_ = 0;
  std::atomic<std::uint32_t> newest_timestamp_{0};
  // Live, render thread: the timestamp of the packet decoded last, the latency and the late
  // packets dropped.
  std::uint32_t current_timestamp_ = 0;
  std::atomic<float> latency_{0.0f};
  std::atomic<std::int64_t> late_drops_{0};

  // Playback, reception thread (the network thread's description and reset included): the
  // timeline that gives each packet its play time.
  std::atomic<std::int64_t> running_position_{0};
  std::atomic<std::int64_t> audio_window_end_{0};
  std::atomic<bool> anchor_fresh_{false};  // the description set the running position
  bool unwrap_started_ = false;            // a packet was unwrapped since the last reset
  std::uint32_t last_timestamp_ = 0;
};

}  // namespace quorix::audio
