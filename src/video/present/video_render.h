// The video pipeline of one stream: a queue of encoded access units and the presentation thread
// that paces them by their 90 kHz RTP timestamps (live_pacing.h decides for live frames) and
// decodes and draws them on the VideoSurface (frame_presenter.h). This file keeps the thread's
// lifecycle and drives those two.
//
// Two modes. Live: frames are consumed as they are shown; presentation waits for the buffer
// time's worth of frames, and when it lags more than buffer time + 0.2 s behind the newest received
// frame it drops frames up to the next key frame. Playback: a recorded window arrives faster than
// real time through a staging queue and is released into the presentation queue in batches;
// frames are shown in timeline order, following the audio position when a PlaybackTimeSource is
// set, and released once they can no longer be shown.
//
// Ownership: the stream owns the VideoRender from Create to Destroy. The VideoRender owns the
// decoder front, the surface, both queues, every MediaFrame pushed to it and every field below:
// other layers hand it what it needs through calls and read it through snapshots.
//
// Threads (who calls what):
//  - the session's network thread, which is also the reception thread: ResetSessionDescription,
//    ApplySession, SelectDecoder, set_buffer_time, set_window, ResetPlayback (between
//    receptions), then per reception BeginReception, PrepareSurface, Start, PushFrame,
//    ReplaceSequenceHeader, FlushStaging, Stop;
//  - presentation thread (started by PrepareSurface or Start, joined by Stop): the surface's
//    preparation, then, once Start has opened the back-end, decoding, pacing, drawing;
//  - statistics thread: TakeStatistics (the frame counter is exchanged with 0 inside it);
//  - any thread: Statistics, RetainedPlaybackRange, PlaybackBacklogSeconds, the timeline's own
//    calls, set_playback_time_source;
//  - application threads: the surface's background colour only.
// Fields carry their writer: "network" ones are written by the network thread only, "presentation"
// ones by the presentation thread only (Start and Stop reset them while no presentation runs).
// The lock guards the live presentation queue and what reception counts of it; a recording's
// pictures live in the PlaybackTimeline, under its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include <quorix/player/player.hpp>

#include "core/session_mode.h"
#include "core/stream_hooks.h"
#include "platform/mutex.h"
#include "video/decode/decoder_impl.h"
#include "video/decode/decoder_types.h"
#include "video/decode/media_clock.h"
#include "video/decode/media_frame.h"
#include "video/decode/video_decoder.h"
#include "video/present/frame_presenter.h"
#include "video/present/live_pacing.h"
#include "video/present/pacing_clock.h"
#include "video/present/playback_time_source.h"
#include "video/present/playback_timeline.h"
#include "video/present/surface_geometry.h"
#include "video/present/video_surface.h"

namespace quorix::platform {
class Event;
class Thread;
}  // namespace quorix::platform

namespace quorix::video {

inline constexpr std::size_t kParameterSetCapacity = 256;  // bytes, start code included

// What a session description tells the video pipeline (ApplySession, network thread).
struct VideoSessionSetup {
  // The playback clock (90 kHz timeline): where the window's first frame sits and where the
  // window ends (0: no end known). Applied whether or not the session has video.
  std::int64_t presentation_start = 0;
  std::int64_t window_end = 0;
  // The description's video part; the rest applies only when it is there.
  bool has_video = false;
  Orientation orientation;
  // H.264 parameter sets as 00 00 00 01 + NAL unit (borrowed for the call). A set longer than
  // kParameterSetCapacity is left out rather than cut.
  std::span<const std::uint8_t> sps;
  std::span<const std::uint8_t> pps;
};

// The pipeline's figures at one moment, by value. Zeroed by Start, by Stop and whenever the live
// thread (re)enters buffering; the picture's part by ResetSessionDescription.
struct VideoStatsSnapshot {
  float position = 0;          // seconds; live: running position / 90000 + received
  float received_seconds = 0;  // sum of timestamp steps between received frames (live)
  std::uint64_t bytes_received = 0;
  std::uint64_t dropped_frames = 0;  // discarded while catching up or beyond the queue's bound
  std::uint64_t decoded_frames = 0;  // access units handed to the decoder
  float latency = 0;         // seconds from the frame being shown to the newest received (live)
  bool catching_up = false;  // live: frames are being dropped up to a key frame
  // Pictures decoded since the frame counter was last taken (TakeStatistics only; 0 otherwise).
  std::uint32_t frames = 0;
  std::uint32_t newest_received_timestamp = 0;  // 90 kHz RTP (live)
  // Not part of the zeroed block: bytes of encoded data held in both queues right now.
  std::uint64_t queued_bytes = 0;
  // The last picture: decoded format and size, and the letterbox rectangle (window pixels).
  PixelFormat pixel_format{};  // 0 before the first picture
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t display_width = 0;
  std::int32_t display_height = 0;
  Orientation orientation;  // as the session announced it
};

class VideoRender {
 public:
  // Picture time of a frame on the recording's timeline, 90 kHz units.
  static constexpr std::int64_t kTicksPerSecond = kVideoClockHz;
  // Frames shown longer ago than this (plus up to one group of pictures, so that a small backward
  // seek can decode from a key frame again) are released in playback mode.
  static constexpr std::int64_t kPlaybackHistoryTicks = PlaybackTimeline::kHistoryTicks;
  // Live frames beyond this many in the queue (nothing presents them, e.g. no decoder) are
  // released oldest first and counted as dropped, so memory stays bounded.
  static constexpr std::size_t kLiveQueueLimit = 4096;
  // The same by bytes (units may be up to 2 MiB each): beyond 64 MiB queued live, the oldest go.
  static constexpr std::uint64_t kLiveQueueByteLimit = std::uint64_t{64} << 20;
  static constexpr int kMaxBatchExponent = PlaybackTimeline::kMaxBatchExponent;
  // Live: the longest sleep while waiting for frames (buffering, or an empty queue with no
  // buffer time). A pushed frame or Stop ends it at once; the bound only limits what a lost
  // wake-up could cost (milliseconds).
  static constexpr std::uint32_t kFrameWaitMs = 1000;

  VideoRender();
  ~VideoRender();  // Destroy if it was not called; Stop must have run before
  VideoRender(const VideoRender&) = delete;
  VideoRender& operator=(const VideoRender&) = delete;

  // Creates the surface (the platform's one unless `surface` is given; pixel format NV12,
  // background opaque black) and the wake event. false only when the event cannot be created.
  bool Create(std::unique_ptr<VideoSurface> surface = nullptr);
  // Releases and deletes the surface, every frame in both queues and the event. Stop has run.
  void Destroy();

  // --- network thread, between receptions ---
  // Clears what the last session description and its frames told (parameter sets, sequence
  // header, orientation, the last picture's figures) before a session request. The buffer time
  // and the decoder choice stay. A playback window may still be shown meanwhile.
  void ResetSessionDescription();
  // Takes what a parsed description tells the pipeline. A playback window may still be shown
  // meanwhile: the orientation is read by the presentation thread for every picture.
  void ApplySession(const VideoSessionSetup& setup);
  // What the player chose, before the pipeline starts (the buffer time and the window also while
  // a recording plays). The decoder choice is read when the back-end opens; the codec also picks
  // the key-frame rule.
  void SelectDecoder(const DecoderSelection& selection);
  void set_buffer_time(float seconds) { buffer_time_.store(seconds, std::memory_order_relaxed); }
  float buffer_time() const { return buffer_time_.load(std::memory_order_relaxed); }
  VideoCodecType codec() const { return codec_.load(std::memory_order_relaxed); }
  void set_window(void* window) {
    if (surface_) surface_->set_window(window);
  }
  // The seek that restarts a playback session calls this between two receptions, so that no
  // push is in flight: both queues are emptied, the read position returns to the start and the
  // first pushed frame starts the timeline again.
  void ResetPlayback();

  // --- network thread, per reception ---
  // The mode this reception runs in, before Start. In playback the first unit of the reception
  // re-anchors the timeline on the description's presentation start.
  void BeginReception(SessionMode mode);
  // Starts the presentation thread ahead of the session (at the start of each session attempt,
  // before connecting): its first action is the surface's Prepare (the device for the window,
  // cleared to the background), which then overlaps the connection and the buffering instead of
  // delaying the first picture; it then waits for Start. Nothing when the thread runs already.
  // false when the thread cannot be created.
  bool PrepareSurface();
  // Opens the decoder back-end with the session's configuration and sets the presentation
  // thread presenting in the mode (starting it, with the surface's Prepare first, when
  // PrepareSurface did not). true at once on a presenting pipeline; false when the back-end
  // cannot be opened or the thread cannot be created (the session then goes on without video; a
  // prepared thread waits on until Stop).
  bool Start();
  // Stops and joins the presentation thread, clears the window to the background colour, closes
  // the back-end, releases every frame of the presentation queue and zeroes the statistics.
  void Stop();
  // Whether a presentation thread runs (Start succeeded and no Stop since).
  bool presenting() const { return thread_ != nullptr; }
  // Takes ownership of one access unit. Null frames are ignored.
  void PushFrame(MediaFramePtr frame);
  // AV1: the configuration the back-end is to open with from the next unit on (a sequence header
  // OBU of 1 to kParameterSetCapacity bytes, borrowed for the call; a longer one is ignored). A
  // presenting pipeline reopens its back-end with it on the presentation thread, before the next
  // unit it decodes; one that is not presenting (its back-end could not open without it) starts
  // afresh with it.
  void ReplaceSequenceHeader(std::span<const std::uint8_t> header);
  // Playback: moves whatever is staged into the presentation queue now (end of a window or of
  // the recording, whose last frame may not sit exactly at the window end).
  void FlushStaging();
  // Playback: the end of the window the description announced (90 kHz timeline; 0 none).
  std::int64_t window_end() const { return timeline_.window_end(); }

  // --- any thread ---
  // The timeline range (seconds) of the frames the playback queue still holds; false when empty.
  // A seek that lands outside it cannot be shown from memory and should restart the session.
  bool RetainedPlaybackRange(double* first_seconds, double* last_seconds);
  // Seconds of downloaded playback not yet shown: from the frame at the read position to the
  // newest frame queued or staged (0 when none). The presentation queue has no bound of its own
  // ahead of the read position, because a recording must not lose frames; the session can hold
  // back its next window request while this is large (takes the lock briefly).
  double PlaybackBacklogSeconds();
  // The figures now; the frame counter stays (any thread).
  VideoStatsSnapshot Statistics() const;
  // The same for the statistics thread, which alone takes the frame counter (exchanged with 0).
  VideoStatsSnapshot TakeStatistics();
  // The recording's pictures on their timeline (playback mode): the session measures its lead
  // and marks the recording's end through it.
  PlaybackTimeline& timeline() { return timeline_; }
  // What the decoder front reports (its choice, its notes); read-only outside the pipeline.
  const VideoDecoder& decoder() const { return presenter_.decoder(); }
  // The surface, for its background colour and window (any thread; the surface locks).
  VideoSurface* surface() { return surface_.get(); }

  // --- set up before Start ---
  void set_hooks(const VideoRenderHooks& hooks) { hooks_ = hooks; }
  // Borrowed; null makes playback pace by timestamps alone. The source must stay alive until it
  // is replaced or the pipeline is stopped.
  void set_playback_time_source(PlaybackTimeSource* source) {
    time_source_.store(source, std::memory_order_release);
  }
  // Borrowed; null restores the system clock. Only while no presentation thread runs.
  void set_clock(PacingClock* clock) { clock_ = clock != nullptr ? clock : &system_clock_; }
  // Replaces VideoDecoder::CreateBackend for back-ends the decoder front cannot name (fakes in
  // tests). Only while no presentation thread runs.
  void set_backend_factory(std::function<std::unique_ptr<DecoderImpl>()> factory) {
    presenter_.set_backend_factory(std::move(factory));
  }

 private:
  // What reception counts of the live frames it pushes (network thread, under lock_). The
  // presentation thread starts a new round by moving buffer_round_ on when it (re)enters
  // buffering; figures of an older round read as zero, and the next push starts them afresh.
  struct LiveReceived {
    std::uint32_t round = 0;
    std::uint64_t ticks = 0;  // sum of forward timestamp steps, 90 kHz
    std::uint32_t newest_timestamp = 0;
    std::uint32_t previous_timestamp = 0;
    std::uint64_t bytes = 0;
    std::uint64_t overflow_dropped = 0;  // released beyond the queue's bounds
    bool any = false;                    // a frame was pushed in this round
  };
  static LiveReceived FreshRound(std::uint32_t round) {
    LiveReceived received;
    received.round = round;
    return received;
  }
  // Reception's figures of the current buffering round (zero when it has moved on).
  LiveReceived CurrentReceivedLocked() const QUORIX_REQUIRES(lock_);
  float ReceivedSecondsLocked() const QUORIX_REQUIRES(lock_);
  // Zeroes the figures; by the network thread (Start, Stop) while no presentation runs.
  void ZeroStatistics();
  // Zeroes the presentation's own figures and starts a new buffering round (presentation thread).
  void StartBufferingRound();
  void ZeroPresentationFigures();
  Orientation LoadOrientation() const;

  // The presentation thread: the surface's Prepare, the wait for Start, then the mode's loop.
  void PresentationThread();
  void LiveThread();
  void PlaybackThread();
  // Decodes `frame` and, when it yields a picture and `draw` is true, shows it (FramePresenter).
  // A sequence header handed over meanwhile reopens the back-end first.
  void Present(MediaFrame* frame, bool draw);
  // Live: decodes `frame` and draws the picture it hands on unless that picture is late by its
  // own timestamp (live_pacing.h: PacePicture); `decision` then paces by the picture. `before`
  // is the previous frame DecideLiveFrame found.
  void PresentLive(MediaFrame* frame, LiveCatchUp& catch_up, std::uint32_t before,
                   LiveDecision& decision);
  // Playback: waits until `source` (may be null: no wait) reaches `play_time` (90 kHz timeline):
  // true then, or when the source has no position; false on a stop or a seek (the position
  // moved back, or lies more than a picture's longest duration before `play_time`).
  bool WaitUntilDue(PlaybackTimeSource* source, std::int64_t play_time);
  void ReopenWithPendingHeader();
  bool IsKeyFrame(const MediaFrame& frame) const;
  void ReportState(player::QuorixPlayerState state);
  bool Sleep(std::uint32_t milliseconds);
  // Live: true at once when `ready` holds (checked under the lock); otherwise sleeps until
  // PushFrame queues a frame, Stop or kFrameWaitMs, and returns false. Presentation thread.
  bool ReadyOrWaitForFrame(bool (VideoRender::*ready)() const);
  // Under the lock: the buffer time's worth of frames has arrived; with no buffer time, any
  // frame. Live only.
  bool BufferFilledLocked() const QUORIX_REQUIRES(lock_);
  bool QueueNotEmptyLocked() const QUORIX_REQUIRES(lock_) { return !presentation_queue_.empty(); }
  void ReleaseAllLocked(std::deque<MediaFramePtr>& queue) QUORIX_REQUIRES(lock_);

  VideoRenderHooks hooks_;
  // The decode-upload-draw step: the presentation thread's while presenting; Start and Stop
  // open and close it while no presentation runs.
  FramePresenter presenter_;
  std::unique_ptr<VideoSurface> surface_;
  SystemPacingClock system_clock_;
  PacingClock* clock_ = &system_clock_;
  std::atomic<PlaybackTimeSource*> time_source_{nullptr};

  // Session settings (network), read by the presentation thread.
  SessionMode mode_ = kSessionModeLive;  // network only
  std::atomic<VideoCodecType> codec_{VideoCodecType::None};
  std::atomic<float> buffer_time_{0.0f};  // seconds, 0..2; survives every reset
  // The back-end's opening configuration (network only: written by ApplySession,
  // ReplaceSequenceHeader and ResetSessionDescription, read by Start). Sizes count the start
  // code; 0 none.
  std::uint8_t sps_[kParameterSetCapacity] = {};
  std::size_t sps_size_ = 0;
  std::uint8_t pps_[kParameterSetCapacity] = {};
  std::size_t pps_size_ = 0;
  std::uint8_t sequence_header_[kParameterSetCapacity] = {};
  std::size_t sequence_header_size_ = 0;
  // The announced orientation (network), read by the presentation thread for every picture.
  std::atomic<std::int32_t> orientation_value_{0};
  std::atomic<std::int32_t> rotation_{0};           // degrees
  std::atomic<std::int32_t> mirror_horizontal_{0};  // 0/1
  std::atomic<std::int32_t> mirror_vertical_{0};    // 0/1

  // Reported figures of the live pacing (presentation; Start and Stop reset them while no
  // presentation runs), read by Statistics. The presenter keeps the decoding's own.
  std::atomic<std::uint64_t> skipped_frames_{0};  // dropped while catching up
  std::atomic<float> latency_{0};                 // seconds
  std::atomic<bool> catching_up_{false};
  // Bytes the timeline holds; written by the timeline only.
  std::atomic<std::uint64_t> timeline_bytes_{0};
  PlaybackTimeline timeline_{&timeline_bytes_};

  mutable platform::Mutex lock_;
  std::deque<MediaFramePtr> presentation_queue_ QUORIX_GUARDED_BY(lock_);  // live only
  std::uint64_t queue_bytes_ QUORIX_GUARDED_BY(lock_) = 0;   // encoded bytes in the live queue
  LiveReceived received_ QUORIX_GUARDED_BY(lock_);           // network
  std::uint32_t buffer_round_ QUORIX_GUARDED_BY(lock_) = 0;  // presentation
  // A sequence header handed over while presenting (network), taken by the presentation thread
  // before its next unit; the flag is set (release) after the bytes.
  std::vector<std::uint8_t> pending_header_ QUORIX_GUARDED_BY(lock_);
  std::atomic<bool> header_pending_{false};
  // The live thread sleeps in ReadyOrWaitForFrame; PushFrame then sets wake_ once.
  bool awaiting_frame_ QUORIX_GUARDED_BY(lock_) = false;
  std::unique_ptr<platform::Event> wake_;
  std::unique_ptr<platform::Thread> thread_;  // network only
  bool presenting_ = false;                   // network only: Start has set the thread presenting
  // Start's go for a prepared thread, published (release) after everything Start set up; the
  // mode it presents in goes with it.
  std::atomic<bool> go_{false};
  std::atomic<SessionMode> go_mode_{kSessionModeLive};
  std::atomic<bool> stop_{false};
  bool created_ = false;

  // Presentation thread only (Start seeds them before the thread exists).
  std::optional<player::QuorixPlayerState> last_reported_state_;
  // The sequence header the presentation thread last reopened the back-end with; that
  // back-end's configuration points here.
  std::vector<std::uint8_t> reopened_header_;
};

}  // namespace quorix::video
