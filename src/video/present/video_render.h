// The video pipeline of one stream: a queue of encoded access units and the presentation thread
// that decodes them through VideoDecoder, paces them by their 90 kHz RTP timestamps and draws them
// on the VideoSurface.
//
// Two modes. Live (0): frames are consumed as they are shown; presentation waits for the buffer
// time's worth of frames, and when it lags more than buffer time + 0.2 s behind the newest received
// frame it drops frames up to the next key frame. Playback (1): a recorded window arrives faster
// than real time through a staging queue and is released into the presentation queue in batches;
// frames are shown in timeline order, following the audio position when a PlaybackTimeSource is
// set, and released once they can no longer be shown.
//
// Ownership: the stream owns the VideoRender from Create to Destroy. The VideoRender owns the
// decoder front, the surface, both queues and every MediaFrame pushed to it.
//
// Threads:
//  - reception (network) thread: PushFrame, FlushStaging, PrepareSurface, Start, Stop; it also
//    writes the session fields (description, playback clock) before Start or between pushes;
//  - presentation thread (started by PrepareSurface or Start, joined by Stop): the surface's
//    preparation, then, once Start has opened the back-end, decoding, pacing, drawing;
//  - statistics thread: reads `stats` and `picture`, exchanges stats.frame_counter with 0;
//  - the session's network thread also hands it what the player chose (SelectDecoder,
//    set_buffer_time, set_window) and resets it for a seek that restarts a recording
//    (ResetPlayback), between receptions;
//  - application threads: the surface's background colour only.
// The lock guards the live presentation queue; a recording's pictures live in the
// PlaybackTimeline, under its own lock. Fields read by another thread than their writer are
// std::atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "core/stream_hooks.h"
#include "platform/mutex.h"
#include "video/decode/decoder_impl.h"
#include "video/decode/h264_parameter_sets.h"
#include "video/decode/media_frame.h"
#include "video/decode/video_decoder.h"
#include "video/present/pacing_clock.h"
#include "video/present/playback_time_source.h"
#include "video/present/playback_timeline.h"
#include "video/present/video_surface.h"

namespace quorix::platform {
class Event;
class Thread;
}  // namespace quorix::platform

namespace quorix::video {

inline constexpr std::size_t kParameterSetCapacity = 256;  // bytes, start code included

// What the session description and the first frames tell about the video. Cleared before each
// session request by ResetSessionDescription (the buffer time is not part of it).
struct VideoSessionDescription {
  // H.264 parameter sets as 00 00 00 01 + NAL unit; sizes count the start code (0..256).
  // Network thread only (written while parsing the description, read by Start).
  std::uint8_t sps[kParameterSetCapacity] = {};
  std::int32_t sps_size = 0;
  std::uint8_t pps[kParameterSetCapacity] = {};
  std::int32_t pps_size = 0;
  // AV1 sequence header OBU copied from the first unit that starts one (network thread only).
  std::uint8_t sequence_header[kParameterSetCapacity] = {};
  std::int32_t sequence_header_size = 0;
  bool key_frame_seen = false;  // network thread only: the reception's filter
  // The orientation announced for the session. Written by the network thread, possibly while a
  // playback window is being shown, read by the presentation thread for every picture.
  std::atomic<std::int32_t> orientation_value{0};
  std::atomic<std::int32_t> rotation{0};           // degrees
  std::atomic<std::int32_t> mirror_horizontal{0};  // 0/1
  std::atomic<std::int32_t> mirror_vertical{0};    // 0/1

  Orientation LoadOrientation() const;
};

// Figures the statistics thread reports. Zeroed by Start, by Stop and whenever the live thread
// (re)enters buffering.
struct VideoRenderStats {
  std::atomic<float> position{0};          // seconds; live: running position / 90000 + received
  std::atomic<float> received_seconds{0};  // sum of timestamp steps between received frames
  std::atomic<std::uint64_t> bytes_received{0};
  std::atomic<std::uint64_t> dropped_frames{0};  // discarded while catching up (live)
  std::atomic<std::uint64_t> decoded_frames{0};  // access units handed to the decoder
  std::atomic<float> latency{0};  // seconds from the frame being shown to the newest received
  std::atomic<bool> skipping{false};
  std::atomic<bool> check{false};
  // Access units decoded since the statistics thread last exchanged it with 0 (the frame rate).
  std::atomic<std::uint32_t> frame_counter{0};
  std::atomic<std::uint32_t> newest_received_timestamp{0};  // 90 kHz RTP
  std::atomic<std::uint32_t> previous_received_timestamp{0};
  std::atomic<std::uint32_t> previous_shown_timestamp{0};
  std::atomic<std::uint32_t> current_timestamp{0};
  // Not part of the zeroed block: bytes of encoded data held in both queues right now.
  std::atomic<std::uint64_t> queued_bytes{0};

  void Zero();
};

// The last picture: written by the presentation thread, read by the statistics thread.
struct VideoPictureInfo {
  std::atomic<std::int32_t> pixel_format{0};  // PixelFormat value, 0 before the first picture
  std::atomic<std::int32_t> width{0};         // decoded pixels
  std::atomic<std::int32_t> height{0};
  std::atomic<std::int32_t> display_width{0};  // letterbox rectangle, window pixels
  std::atomic<std::int32_t> display_height{0};
};

class VideoRender {
 public:
  // Picture time of a frame on the recording's timeline, 90 kHz units.
  static constexpr std::int64_t kTicksPerSecond = 90000;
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

  // Takes ownership of one access unit (reception thread). Null frames are ignored.
  void PushFrame(MediaFramePtr frame);
  // Playback: moves whatever is staged into the presentation queue now (end of a window or of
  // the recording, whose last frame may not sit exactly at the window end). Reception thread.
  void FlushStaging();

  // Starts the presentation thread ahead of the session (reception thread, at the start of each
  // session attempt, before connecting): its first action is the surface's Prepare (the device
  // for the window, cleared to the background), which then overlaps the connection and the
  // buffering instead of delaying the first picture; it then waits for Start. Nothing when the
  // thread runs already. false when the thread cannot be created.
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
  // Whether a presentation thread runs (Start succeeded and no Stop since). Reception thread.
  bool presenting() const { return thread_ != nullptr; }

  // The seek that restarts a playback session has the network thread call this between two
  // receptions, so that no push is in flight: both queues are emptied, the read position returns
  // to the start and the first pushed frame starts the timeline again.
  void ResetPlayback();
  // The timeline range (seconds) of the frames the playback queue still holds; false when empty.
  // A seek that lands outside it cannot be shown from memory and should restart the session.
  bool RetainedPlaybackRange(double* first_seconds, double* last_seconds);

  // Seconds of downloaded playback not yet shown: from the frame at the read position to the
  // newest frame queued or staged (0 when none). The presentation queue has no bound of its own
  // ahead of the read position, because a recording must not lose frames; the session can hold
  // back its next window request while this is large (any thread, takes the lock briefly).
  double PlaybackBacklogSeconds();

  // Clears the session description block before a session request (network thread, no thread
  // of ours running in live mode; in playback only the fields above marked so are shared).
  void ResetSessionDescription();

  void set_hooks(const VideoRenderHooks& hooks) { hooks_ = hooks; }  // before Start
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
    backend_factory_ = std::move(factory);
  }

  // What the player chose, handed over by the session on the network thread before it starts
  // the pipeline (the buffer time and the window also while a recording plays). The decoder
  // choice is read when the back-end opens; the codec also picks the key-frame rule.
  void SelectDecoder(const DecoderSelection& selection) {
    decoder_.Select(selection);
    codec.store(static_cast<std::int32_t>(selection.codec), std::memory_order_relaxed);
  }
  void set_buffer_time(float seconds) { buffer_time.store(seconds, std::memory_order_relaxed); }
  void set_window(void* window) {
    if (surface_) surface_->set_window(window);
  }

  VideoDecoder& decoder() { return decoder_; }
  VideoSurface* surface() { return surface_.get(); }

  // Settings.
  std::atomic<std::int32_t> mode{0};     // 0 live, 1 playback; set before Start
  std::atomic<std::int32_t> codec{0};    // 1 H.264, 3 AV1, 0 none
  std::atomic<float> buffer_time{0.0f};  // seconds, 0..2; survives every reset
  VideoSessionDescription description;
  VideoRenderStats stats;
  VideoPictureInfo picture;

 private:
  PlaybackTimeline timeline_{&stats.queued_bytes};

 public:
  // The recording's pictures on their timeline (playback mode).
  PlaybackTimeline& timeline() { return timeline_; }
  // Playback clock, network thread: the running position unwraps the 32-bit RTP clock into the
  // 64-bit timeline (90 kHz). The description sets its start and the window end. (Live mode uses
  // the running position for its statistics only.)
  std::atomic<std::int64_t>& running_position = timeline_.running_position;
  std::atomic<std::uint32_t>& last_timestamp = timeline_.last_timestamp;
  std::atomic<bool>& first_frame = timeline_.first_frame;
  std::atomic<std::int64_t>& video_window_end = timeline_.window_end;

  // Number of frames in the presentation queue and the read position (tests, statistics).
  std::size_t QueuedFrames();
  std::size_t ReadPosition();

 private:
  // The presentation thread: the surface's Prepare, the wait for Start, then the mode's loop.
  void PresentationThread();
  void LiveThread();
  void PlaybackThread();
  // Decodes `frame` and, when it yields a picture and `draw` is true, shows it.
  void RenderFrame(MediaFrame* frame, bool draw);
  // The picture the decoder just handed on (if any): the surface follows it and, when `draw`,
  // draws it. Presentation thread.
  void ShowDecodedPicture(bool draw);
  bool OpenBackend();
  // H.264, presentation thread: records an in-band SPS or PPS; a new or changed one is handed
  // to the decoder before the next slice (ApplyParameterSets), a repeat stays out of it.
  void AcceptParameterSet(const MediaFrame& frame);
  // Hands the pending parameter sets to the back-end in band, or, where it takes them only when
  // opened, opens it afresh with the newest SPS and PPS. A back-end that then fails to open is
  // destroyed, so no later unit reaches it.
  void ApplyParameterSets();
  bool IsKeyFrame(const MediaFrame& frame) const;
  void ReportState(int state);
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
  VideoDecoder decoder_;
  std::unique_ptr<VideoSurface> surface_;
  SystemPacingClock system_clock_;
  PacingClock* clock_ = &system_clock_;
  std::function<std::unique_ptr<DecoderImpl>()> backend_factory_;
  std::atomic<PlaybackTimeSource*> time_source_{nullptr};

  platform::Mutex lock_;
  std::deque<MediaFramePtr> presentation_queue_ QUORIX_GUARDED_BY(lock_);  // live only
  // The live thread sleeps in ReadyOrWaitForFrame; PushFrame then sets wake_ once.
  bool awaiting_frame_ QUORIX_GUARDED_BY(lock_) = false;
  std::unique_ptr<platform::Event> wake_;
  std::unique_ptr<platform::Thread> thread_;  // reception thread (Start/Stop) only
  bool presenting_ = false;  // reception thread only: Start has set the thread presenting
  // Start's go for a prepared thread, published (release) after everything Start set up; the
  // mode it presents in goes with it.
  std::atomic<bool> go_{false};
  std::atomic<std::int32_t> go_mode_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> restart_{false};
  bool created_ = false;

  // Presentation thread only (Start seeds them before the thread exists).
  int last_reported_state_ = -1;
  H264ParameterSets parameter_sets_;
  // The parameter sets a back-end opened afresh mid-session was given; its configuration points
  // here, so they stay as they are while that back-end is open.
  std::vector<std::uint8_t> reopened_sps_, reopened_pps_;
  // The picture the frame counter last counted: its slices share the RTP timestamp.
  bool counted_any_ = false;
  std::uint32_t counted_timestamp_ = 0;
};

}  // namespace quorix::video
