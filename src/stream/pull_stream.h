// PullStream: the session object of one player. It is the transport (Stream) of the session,
// owns the audio pipeline (AudioRender), the video pipeline (VideoRender), the receive state
// (media records, the two stream descriptors with their SRTP receive sessions, ready flags), the
// recording's window and the statistics record, and runs two threads:
// the network thread, which connects, requests, receives and reconnects for as long as the
// player runs, and the statistics thread, which reports figures once a second.
//
// Threads:
//  - application threads: Initialise, Teardown (through Shutdown), and the control calls Start,
//    Pause and Seek. They write only the session's own state (running / seeking flags, mode,
//    the published settings, the playback window, the restart request) and call Close; into
//    the pipelines they make only the calls those offer any thread (the sound's pause and
//    first-packet flags, the seek inside the queued sound, volume and background colour);
//  - network thread (Highest priority, 8 MiB stack): the session attempt, the attempt reset,
//    reception, description apply and Publish media. It alone touches the media records, the
//    stream descriptors and the SRTP sessions while it runs. It takes the settings Start
//    published (before every attempt, and between frames while a recording plays) and applies
//    them to the pipelines, and it empties both pipelines for a seek that restarted the
//    recording, before the next attempt, when no reception can push into them;
//  - statistics thread (Normal, 8 MiB): reads the pipelines' atomics and the ready flags, takes
//    the byte counter and fills the statistics record.
// Flags are std::atomic. The statistics record is guarded by a small mutex because an attempt
// reset or Publish media on the network thread may run while the statistics thread fills it;
// the on_stats hook is called with that mutex held, so the record it reads is always whole. The
// recording's window guards itself (RecordingWindow): the network thread selects and advances it
// while a Seek on the application's thread may restart it.
//
// The session attempt (session_attempt.h) and reception (media_reception.h) run on the network
// thread with the stream: they use the transport (Stream), the pipelines, the receive state, the
// recording's window and the few flow, report and statistics calls below; nothing else of the
// session is theirs.
//
// Failures: a failed attempt, or a session that brought nothing playable, is tried again after
// kRetryWaitMs, doubled after each further failure up to kMaxRetryWaitMs and back to kRetryWaitMs
// once a session has played; on_error hears each failure once, when it begins or changes.
//
// Ownership: the player context owns the PullStream (through PlayerSession) from Init until the
// player is destroyed; teardown joins both threads before anything they use is destroyed.
#pragma once

#include <quorix/player/player.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/audio_render.h"
#include "core/player_session.h"
#include "core/request_texts.h"
#include "core/stats_record.h"
#include "core/stream_hooks.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/thread.h"
#include "stream/media_reception.h"
#include "stream/media_setup.h"
#include "stream/playback_window.h"
#include "stream/recording_window.h"
#include "stream/session_attempt.h"
#include "stream/session_description.h"
#include "stream/stream.h"
#include "video/present/playback_lead.h"
#include "video/present/playback_time_source.h"
#include "video/present/video_render.h"

namespace quorix::stream {

class PullStream final : public Stream, public PlayerSession {
 public:
  // Waits of the network thread between attempts (ms): the first after a failure, and after a
  // live session that played; each further failure in a row doubles it up to the cap. The
  // statistics period (ms), which runs from Play. While the running flag is clear (or a seek
  // restarts the session) both threads sleep on their events until the flag changes: an idle
  // player wakes no thread.
  static constexpr std::uint32_t kRetryWaitMs = 500;
  static constexpr std::uint32_t kMaxRetryWaitMs = 4000;
  static constexpr std::uint32_t kStatisticsPeriodMs = 1000;

  PullStream();
  // Runs Teardown if the owner did not.
  ~PullStream() override;

  // Creates AudioRender (2 channels, 48000 Hz, 16 bits) and VideoRender, the two events, and
  // starts the statistics thread and the network thread; both idle until the running flag is
  // set. false at the first step that fails; Teardown copes with what was made until then.
  // `audio_output` and `video_surface` replace the platform's defaults when given (tests).
  // Application thread, once.
  bool Initialise(std::unique_ptr<audio::AudioOutput> audio_output = nullptr,
                  std::unique_ptr<video::VideoSurface> video_surface = nullptr);

  // Sets the teardown flag, closes, wakes and joins the statistics and then the network thread,
  // then stops and destroys AudioRender, releases the audio SRTP session, stops and destroys
  // VideoRender and releases the video SRTP session. Idempotent. Application thread.
  void Teardown();

  // ---- PlayerSession (application thread) ----
  void InstallHooks(const StreamHooks& stream, const AudioRenderHooks& audio,
                    const VideoRenderHooks& video) override;
  void Shutdown() override;
  bool teardown() const override { return teardown_.load(std::memory_order_acquire); }
  bool has_pipelines() const override { return audio_ != nullptr && video_ != nullptr; }
  bool Start(const SessionSettings& settings) override;
  bool Pause() override;
  bool Seek(long long position_ms) override;
  bool SetOutputVolume(unsigned short volume) override;
  bool GetOutputVolume(unsigned short* volume) const override;
  bool SetOutputMuted(bool muted) override;
  bool SetBackgroundColor(int argb) override;
  bool GetBackgroundColor(int* argb) const override;

  // ---- flags (any thread) ----
  // The running flag is stored with release so that everything written before it (hooks, the
  // published settings) is visible to the network thread that acquires it. A change wakes the
  // network thread (idle, between attempts or in a back-off wait) and restarts the statistics
  // period, so the first report comes about one period after Play. Every clear counts as a stop,
  // so that the network thread can tell a session the application ended (a Pause and a Play at
  // once) from one that failed. The end of a recording clears it too (network thread).
  void set_running(bool running);
  bool running() const { return running_.load(std::memory_order_acquire); }
  // Set by Seek while it restarts the session.
  bool seeking() const { return seeking_.load(std::memory_order_acquire); }
  // From Publish media to the end of the session's reception.
  bool established() const { return established_.load(std::memory_order_acquire); }
  SessionMode mode() const { return mode_.load(std::memory_order_relaxed); }
  // Whether reception and the attempt should go on: not torn down and the running flag set.
  bool ShouldRun() const { return !teardown() && running(); }
  // Whether a seek asked for both pipelines to be emptied and that has not been done yet.
  bool restart_pending() const { return restart_pending_.load(std::memory_order_acquire); }

  // The pipelines; null before Initialise made them and after Teardown.
  audio::AudioRender* audio_render() const { return audio_.get(); }
  video::VideoRender* video_render() const { return video_.get(); }

  // ---- what the attempt and reception work with (network thread unless noted) ----
  // The recording's window; a Seek restarts it from the application's thread.
  RecordingWindow& recording_window() { return window_; }
  const RecordingWindow& recording_window() const { return window_; }
  // The media records, stream descriptors and ready flags of the last description. The
  // statistics thread reads the ready flags.
  ReceiveState& receive_state() { return receive_; }
  const ReceiveState& receive_state() const { return receive_; }
  // Whether the player core installed the hook that gives a request its texts.
  bool has_request_texts() const { return hooks_.take_request_texts != nullptr; }
  // The texts of the next request from the player core, in one snapshot (take_request_texts).
  // false when no hook is installed or the core has none to give.
  bool TakeRequestTexts(RequestTexts* texts) const;
  // Applies a parsed, checked description (description_apply.cpp): the mode, the recording's
  // duration, both pipelines' time ranges, the receive state with new SRTP sessions (made only
  // while `sdk_initialized`), the picture orientation and parameter sets. false when a stream it
  // announces got no receive session (the ready flags are then cleared).
  bool ApplyDescription(const SessionDescription& description, bool sdk_initialized);
  // After ApplyDescription: has-audio / has-video, the codec texts, channels and sample rate
  // into the statistics record, reported as Established; marks the session established.
  void PublishMedia();
  // Raises a state through on_state.
  void ReportState(player::QuorixPlayerState state);
  // Network thread: applies settings that Start published since the last call to both
  // pipelines. Cheap when nothing is new (one atomic load), so reception calls it per frame.
  void ApplyNewSettings();

  // ---- statistics ----
  // Bytes of media frames since the statistics thread last took them.
  void AddReceivedBytes(std::int64_t bytes) {
    bytes_received_.fetch_add(bytes, std::memory_order_relaxed);
  }
  // A packet libsrtp refused and reception dropped: counted with the audio pipeline's dropped
  // packets or the video pipeline's dropped frames in the statistics. Live: per session (zeroed
  // by the attempt reset); playback: over the windows of the recording, as the pipelines count.
  // Network thread; read by the statistics thread.
  void CountDamagedPacket(bool video) {
    (video ? damaged_video_packets_ : damaged_audio_packets_)
        .fetch_add(1, std::memory_order_relaxed);
  }
  // The end of a live reception: stops the pipelines that were ready. Their Stop zeroes their
  // dropped counts, so the counts are first taken into the statistics record, where they stay as
  // the session's final figures until the attempt reset. Network thread.
  void StopLivePipelines();

  // ---- a recording's lead and end (network thread; recording_lead.cpp) ----
  // Waits while the lead is full (the play position moving, a reset or teardown wakes it).
  // false when the session should stop (teardown, running flag cleared).
  bool WaitForLeadRoom();
  // Before an attempt connects: at the recording's end, finishes it (FinishRecording); otherwise
  // waits for room in the lead. false when nothing is to be asked for (the end was played, a
  // stop, a restarting seek).
  bool WaitToAskForRecording();
  // Once connected: selects the window to ask for (announcing a later one on standard output)
  // and clears the sound's window-complete flag for any window after the first. false, with the
  // running flag cleared, when nothing is left to ask for.
  bool SelectRecordingWindow();

 private:
  // Tests and the description fuzzer run the network thread's steps below by hand, without a
  // service, through this one class (tests/support/pull_stream_steps.h); the library never names
  // it.
  friend class PullStreamSteps;

  // Written by Play and by every parse of a description.
  void set_mode(SessionMode mode) { mode_.store(mode, std::memory_order_relaxed); }
  // Without the running flag, a change wakes the statistics thread: becoming established starts
  // its period, the end of the session sends it to sleep.
  void set_established(bool established);
  // The packets CountDamagedPacket counted, as the statistics thread reads them.
  std::int64_t damaged_packets(bool video) const {
    return (video ? damaged_video_packets_ : damaged_audio_packets_)
        .load(std::memory_order_relaxed);
  }
  // Fills the statistics record under its mutex with `fill` and, when `report` is set, hands it
  // to on_stats with `kind` before the mutex is released. Network or statistics thread.
  template <typename Fill>
  void UpdateStats(StatsReportKind kind, bool report, Fill&& fill) {
    std::lock_guard<platform::Mutex> guard(stats_mutex_);
    fill(stats_);
    if (report && hooks_.on_stats != nullptr) hooks_.on_stats(hooks_.user, &stats_, kind);
  }
  // The attempt reset: bytes received 0, ready flags cleared, VideoRender's session
  // description block cleared (its buffer time kept), the record zeroed and reported as Reset.
  void ResetAttempt();
  // What the pipelines hold ahead of the play position; releases pictures behind it. Network
  // thread.
  video::LeadState MeasureRecordingLead();
  // Clearing the flag wakes the idle network thread.
  void set_seeking(bool seeking);
  // At the end of a recording: waits until the last picture and sound are presented, then reports
  // Stopped once and clears the running flag. false (nothing reported) when a seek or a stop came
  // first.
  bool FinishRecording();

  void NetworkThread();
  void StatisticsThread();
  void StatisticsCycle();
  struct DroppedCounts {
    std::int64_t audio_packets = 0;
    std::int64_t video_frames = 0;
  };
  // What the pipelines dropped, with the packets SRTP refused. Statistics or network thread.
  DroppedCounts ReadDroppedCounts() const;
  // Waits on the network event (cut short by teardown).
  void NetworkWait(std::uint32_t milliseconds);
  // The wait before the next attempt after a failure, and the doubling for the one after it.
  std::uint32_t NextRetryWait();
  // Raises on_error with `failure` unless it is the failure last raised (or has code 0).
  void ReportFailure(const SessionFailure& failure);
  // After the reception of a session; returns the wait before the next attempt (ms).
  std::uint32_t AfterReception(bool played, ReceptionEnd end, bool window_done);
  // Whether the running flag was cleared since the current attempt began.
  bool StoppedSinceAttempt() const {
    return stops_.load(std::memory_order_acquire) != session_stops_;
  }
  // Network thread, before an attempt: empties both pipelines when a seek restarted the
  // recording (no reception runs, so no push can land in them), then applies new settings.
  void ApplyPendingControl();

  // What Start published (control_mutex_). The decoder choice is kept until the network thread
  // took it, so that a later Start that chooses none cannot drop it.
  mutable platform::Mutex control_mutex_;
  SessionSettings published_ QUORIX_GUARDED_BY(control_mutex_);
  bool decoder_published_ QUORIX_GUARDED_BY(control_mutex_) = false;
  // Playback: whether the player wants the sound paused (control_mutex_); what the sound gets
  // once a restarting seek's reset is done.
  bool pause_wanted_ QUORIX_GUARDED_BY(control_mutex_) = false;
  std::atomic<bool> settings_new_{false};
  std::atomic<bool> restart_pending_{false};

  // Set by the pipelines as a recording's play position moves; the lead's waits wait on it.
  std::unique_ptr<platform::Event> lead_event_;

  RecordingWindow window_;

  // The sound's position on a recording's timeline, which the pictures follow (pause, seek,
  // restarted windows). Read by the presentation thread; it borrows audio_, so teardown stops the
  // presentation before it destroys the audio pipeline.
  class AudioPlaybackTime final : public video::PlaybackTimeSource {
   public:
    explicit AudioPlaybackTime(const audio::AudioRender* audio) : audio_(audio) {}
    bool CurrentPlaybackSeconds(double* seconds) override;
    bool HoldPictures() override;

   private:
    const audio::AudioRender* audio_;
  };

  std::unique_ptr<audio::AudioRender> audio_;
  std::unique_ptr<video::VideoRender> video_;
  std::unique_ptr<AudioPlaybackTime> audio_time_;
  StreamHooks hooks_;

  platform::Mutex stats_mutex_;
  StreamStatsRecord stats_ QUORIX_GUARDED_BY(stats_mutex_);

  ReceiveState receive_;

  std::unique_ptr<platform::Thread> network_thread_;
  std::unique_ptr<platform::Thread> statistics_thread_;
  std::unique_ptr<platform::Event> statistics_event_;
  std::unique_ptr<platform::Event> network_event_;

  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> stops_{0};  // times the running flag was cleared
  std::atomic<bool> seeking_{false};
  std::atomic<bool> teardown_{false};
  std::atomic<bool> established_{false};
  std::atomic<SessionMode> mode_{kSessionModeLive};
  std::atomic<std::int64_t> bytes_received_{0};
  std::atomic<std::int64_t> damaged_audio_packets_{0};
  std::atomic<std::int64_t> damaged_video_packets_{0};
  // Set when a live reception ended and the record holds its final dropped counts; cleared by the
  // attempt reset. Written and read inside the record's fills, under stats_mutex_ (atomic only
  // because the fills are lambdas the thread-safety analysis cannot follow).
  std::atomic<bool> session_counts_final_{false};

  // Network thread only: the attempt's buffers and the parsed description; the failure last
  // raised (code 0 after a session that played) and the next back-off wait.
  std::unique_ptr<SessionAttempt> attempt_;
  SessionFailure reported_failure_;
  std::uint64_t session_stops_ = 0;  // stops_ when the current attempt began
  std::uint32_t retry_wait_ms_ = kRetryWaitMs;
  bool teardown_done_ = false;  // application thread: Teardown ran
};

}  // namespace quorix::stream
