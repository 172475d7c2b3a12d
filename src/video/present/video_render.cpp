#include "video/present/video_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>

#include "platform/event.h"
#include "platform/thread.h"

namespace quorix::video {

namespace {

constexpr double kRtpTicksPerSecond = 90000.0;
// A lag of up to buffer time + this margin (seconds) never causes drops.
constexpr float kCatchUpMargin = 0.2f;
// Playback paced by the pictures' own timestamps: a step between two pictures longer than this
// (seconds) is a jump on the timeline, shown at once.
constexpr double kLongestPictureSeconds = 1.0;
// Playback: longest single wait while the picture stands (paused without sound, or shown to the
// end), so that a seek or a stop is noticed promptly (milliseconds).
constexpr std::uint32_t kMaxFollowSleepMs = 20;

constexpr std::int32_t kNalNonIdrSlice = 1;
constexpr std::int32_t kNalIdrSlice = 5;
constexpr std::int32_t kNalSps = 7;
constexpr std::int32_t kNalPps = 8;
constexpr std::int32_t kObuSequenceHeader = 1;
constexpr std::int32_t kCodecH264 = 1;
constexpr std::int32_t kCodecAv1 = 3;

// Seconds from `earlier` to `later` on the 32-bit RTP clock. The unsigned difference makes a wrap
// past 2^32 a normal step; a difference of 2^31 or more is a step backwards (reordered or
// restarted timestamps) and counts 0 rather than a wait of many hours. 0 when either is 0.
double ForwardSeconds(std::uint32_t later, std::uint32_t earlier) {
  if (later == 0 || earlier == 0) return 0.0;
  const std::uint32_t difference = later - earlier;
  if (difference >= 0x80000000u) return 0.0;
  return static_cast<double>(difference) / kRtpTicksPerSecond;
}

std::uint64_t FrameBytes(const MediaFrame& frame) {
  return frame.size > 0 ? static_cast<std::uint64_t>(frame.size) : 0u;
}

}  // namespace

Orientation VideoSessionDescription::LoadOrientation() const {
  return Orientation{orientation_value.load(std::memory_order_relaxed),
                     rotation.load(std::memory_order_relaxed),
                     mirror_horizontal.load(std::memory_order_relaxed),
                     mirror_vertical.load(std::memory_order_relaxed)};
}

void VideoRenderStats::Zero() {
  position.store(0, std::memory_order_relaxed);
  received_seconds.store(0, std::memory_order_relaxed);
  bytes_received.store(0, std::memory_order_relaxed);
  dropped_frames.store(0, std::memory_order_relaxed);
  decoded_frames.store(0, std::memory_order_relaxed);
  latency.store(0, std::memory_order_relaxed);
  skipping.store(false, std::memory_order_relaxed);
  check.store(false, std::memory_order_relaxed);
  frame_counter.store(0, std::memory_order_relaxed);
  newest_received_timestamp.store(0, std::memory_order_relaxed);
  previous_received_timestamp.store(0, std::memory_order_relaxed);
  previous_shown_timestamp.store(0, std::memory_order_relaxed);
  current_timestamp.store(0, std::memory_order_relaxed);
}

VideoRender::VideoRender() = default;

VideoRender::~VideoRender() {
  if (thread_) Stop();
  Destroy();
}

bool VideoRender::Create(std::unique_ptr<VideoSurface> surface) {
  surface_ = surface ? std::move(surface) : VideoSurface::CreateForPlatform();
  if (surface_) {
    surface_->pixel_format = PixelFormat::NV12;
    surface_->set_background_colour(0xFF000000u);
  }
  wake_ = platform::Event::Create();
  created_ = wake_ != nullptr;
  return created_;
}

void VideoRender::Destroy() {
  decoder_.DestroyBackend();
  if (surface_) {
    surface_->Release();
    surface_.reset();
  }
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    ReleaseAllLocked(presentation_queue_);
  }
  timeline_.Reset();
  if (wake_) {
    wake_->Set();
    wake_.reset();
  }
  created_ = false;
}

void VideoRender::ReleaseAllLocked(std::deque<MediaFramePtr>& queue) {
  std::uint64_t bytes = 0;
  for (const MediaFramePtr& frame : queue) {
    if (frame) bytes += FrameBytes(*frame);
  }
  queue.clear();
  stats.queued_bytes.fetch_sub(std::min(bytes, stats.queued_bytes.load()),
                               std::memory_order_relaxed);
}

void VideoRender::PushFrame(MediaFramePtr frame) {
  if (!frame) return;
  const std::uint32_t timestamp = frame->rtp_timestamp;
  const std::uint64_t bytes = FrameBytes(*frame);

  if (mode.load(std::memory_order_relaxed) != 1) {
    const std::uint32_t previous =
        stats.previous_received_timestamp.load(std::memory_order_relaxed);
    stats.newest_received_timestamp.store(timestamp, std::memory_order_relaxed);
    stats.previous_received_timestamp.store(timestamp, std::memory_order_relaxed);
    // One read-modify-write: the presentation thread zeroes the sum when it enters buffering,
    // and a reset between a separate read and write would be undone.
    const auto step = static_cast<float>(ForwardSeconds(timestamp, previous));
    const float received = stats.received_seconds.fetch_add(step, std::memory_order_relaxed) + step;
    stats.position.store(
        static_cast<float>(running_position.load(std::memory_order_relaxed) / kRtpTicksPerSecond) +
            received,
        std::memory_order_relaxed);
    stats.bytes_received.fetch_add(bytes, std::memory_order_relaxed);

    std::deque<MediaFramePtr> overflow;  // released outside the lock
    bool wake = false;
    {
      std::lock_guard<platform::Mutex> guard(lock_);
      presentation_queue_.push_back(std::move(frame));
      wake = awaiting_frame_;
      awaiting_frame_ = false;
      stats.queued_bytes.fetch_add(bytes, std::memory_order_relaxed);
      // Nothing presents a live queue this long or this large (no decoder, a stalled thread):
      // the oldest frames go, so a session without video cannot fill the memory. The newest
      // frame always stays.
      while (presentation_queue_.size() > 1 &&
             (presentation_queue_.size() > kLiveQueueLimit ||
              stats.queued_bytes.load(std::memory_order_relaxed) > kLiveQueueByteLimit)) {
        overflow.push_back(std::move(presentation_queue_.front()));
        presentation_queue_.pop_front();
        const std::uint64_t gone = FrameBytes(*overflow.back());
        stats.queued_bytes.fetch_sub(
            std::min(gone, stats.queued_bytes.load(std::memory_order_relaxed)),
            std::memory_order_relaxed);
      }
    }
    if (!overflow.empty()) {
      stats.dropped_frames.fetch_add(overflow.size(), std::memory_order_relaxed);
    }
    // Only a thread waiting for frames is woken: a pacing sleep must run its course.
    if (wake) wake_->Set();
    return;
  }

  timeline_.Push(std::move(frame));
}

void VideoRender::FlushStaging() { timeline_.Flush(); }

bool VideoRender::OpenBackend() {
  if (!backend_factory_) return decoder_.OpenForSession();
  decoder_.DestroyBackend();
  std::unique_ptr<DecoderImpl> backend = backend_factory_();
  if (!backend) return false;
  backend->gpu_id = decoder_.gpu_id;
  backend->adapter_luid = decoder_.adapter_luid;
  backend->codec = decoder_.codec;
  decoder_.backend = std::move(backend);
  const CodecConfig config_copy = decoder_.config;
  if (decoder_.backend->Init(&decoder_, &config_copy)) return true;
  decoder_.backend->Close();
  return false;
}

bool VideoRender::PrepareSurface() {
  if (thread_) return true;
  if (!created_) return false;
  stop_.store(false, std::memory_order_relaxed);
  go_.store(false, std::memory_order_relaxed);
  presenting_ = false;
  wake_->Reset();  // a Stop without a running thread may have left it set
  last_reported_state_ = -1;
  thread_ =
      platform::Thread::Start([this] { PresentationThread(); }, platform::ThreadPriority::Highest);
  return thread_ != nullptr;
}

void VideoRender::PresentationThread() {
  platform::SetCurrentThreadName("qx-video");
  if (surface_) surface_->Prepare();
  while (!go_.load(std::memory_order_acquire) && !stop_.load(std::memory_order_relaxed)) {
    wake_->Wait(platform::kWaitInfinite);
  }
  if (!stop_.load(std::memory_order_relaxed)) {
    if (go_mode_.load(std::memory_order_relaxed) == 0) {
      LiveThread();
    } else {
      PlaybackThread();
    }
  }
  if (surface_) surface_->ReleaseThreadResources();
}

bool VideoRender::Start() {
  if (thread_ && presenting_) return true;
  if (!created_) return false;
  stats.Zero();
  // The timeline's anchor is not touched here: each reception re-anchors it before its first
  // unit, and a restart inside a window (a new AV1 sequence header) must not move later units.
  // A prepared thread waits with the flag clear; only a new thread needs it cleared here.
  if (!thread_) stop_.store(false, std::memory_order_relaxed);

  CodecConfig config;
  auto clamp_size = [](std::int32_t size) {
    return static_cast<std::uint64_t>(std::clamp<std::int32_t>(size, 0, kParameterSetCapacity));
  };
  const std::int32_t selected = codec.load(std::memory_order_relaxed);
  timeline_.set_codec(selected);
  if (selected == kCodecAv1) {
    config.av1_sequence_header = description.sequence_header;
    config.av1_sequence_header_size = clamp_size(description.sequence_header_size);
  } else if (selected == kCodecH264) {
    config.sps = description.sps;
    config.sps_size = clamp_size(description.sps_size);
    config.pps = description.pps;
    config.pps_size = clamp_size(description.pps_size);
  }
  decoder_.config = config;
  // What the back-end is opened with is what the decoder holds: repeats of it in the stream
  // stay out of the decoder.
  parameter_sets_.Clear();
  if (selected == kCodecH264) {
    parameter_sets_.Offer(config.sps, static_cast<std::size_t>(config.sps_size), false);
    parameter_sets_.Offer(config.pps, static_cast<std::size_t>(config.pps_size), false);
  }
  if (!OpenBackend()) return false;

  const std::int32_t selected_mode = mode.load(std::memory_order_relaxed);
  if (selected_mode != 0 && selected_mode != 1) return true;
  go_mode_.store(selected_mode, std::memory_order_relaxed);
  if (thread_) {
    // The prepared thread: everything above happens before it presents.
    go_.store(true, std::memory_order_release);
    wake_->Set();
    presenting_ = true;
    return true;
  }
  wake_->Reset();  // a Stop without a running thread may have left it set
  last_reported_state_ = -1;
  go_.store(true, std::memory_order_release);
  thread_ =
      platform::Thread::Start([this] { PresentationThread(); }, platform::ThreadPriority::Highest);
  presenting_ = thread_ != nullptr;
  return thread_ != nullptr;
}

void VideoRender::Stop() {
  stop_.store(true, std::memory_order_relaxed);
  if (wake_) wake_->Set();
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
  presenting_ = false;
  go_.store(false, std::memory_order_relaxed);
  if (surface_) surface_->Clear();
  decoder_.DestroyBackend();
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    ReleaseAllLocked(presentation_queue_);
  }
  // A recording's kept pictures stay: the pipeline is stopped and started again around a new
  // sequence header, and the pictures go on from the read position.
  stats.Zero();
}

void VideoRender::ResetPlayback() { timeline_.Reset(); }

bool VideoRender::RetainedPlaybackRange(double* first_seconds, double* last_seconds) {
  std::int64_t first = 0, last = 0;
  if (!timeline_.KeptRange(&first, &last)) return false;
  if (first_seconds != nullptr) *first_seconds = static_cast<double>(first) / kRtpTicksPerSecond;
  if (last_seconds != nullptr) *last_seconds = static_cast<double>(last) / kRtpTicksPerSecond;
  return true;
}

double VideoRender::PlaybackBacklogSeconds() {
  std::int64_t from = 0, newest = 0;
  if (!timeline_.ReadTime(&from) || !timeline_.Newest(&newest)) return 0.0;
  if (timeline_.ReadToEnd()) return 0.0;
  return static_cast<double>(std::max<std::int64_t>(newest - from, 0)) / kRtpTicksPerSecond;
}

void VideoRender::ResetSessionDescription() {
  std::memset(description.sps, 0, sizeof(description.sps));
  std::memset(description.pps, 0, sizeof(description.pps));
  std::memset(description.sequence_header, 0, sizeof(description.sequence_header));
  description.sps_size = 0;
  description.pps_size = 0;
  description.sequence_header_size = 0;
  description.key_frame_seen = false;
  description.orientation_value.store(0, std::memory_order_relaxed);
  description.rotation.store(0, std::memory_order_relaxed);
  description.mirror_horizontal.store(0, std::memory_order_relaxed);
  description.mirror_vertical.store(0, std::memory_order_relaxed);
  picture.pixel_format.store(0, std::memory_order_relaxed);
  picture.width.store(0, std::memory_order_relaxed);
  picture.height.store(0, std::memory_order_relaxed);
  picture.display_width.store(0, std::memory_order_relaxed);
  picture.display_height.store(0, std::memory_order_relaxed);
}

std::size_t VideoRender::QueuedFrames() {
  std::size_t live = 0;
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    live = presentation_queue_.size();
  }
  return live + timeline_.size();
}

std::size_t VideoRender::ReadPosition() { return timeline_.read_position(); }

bool VideoRender::IsKeyFrame(const MediaFrame& frame) const {
  switch (codec.load(std::memory_order_relaxed)) {
    case kCodecH264:
      return frame.nal_type == kNalIdrSlice;
    case kCodecAv1:
      return frame.obu_type == kObuSequenceHeader;
    default:
      return true;  // nothing known about dependencies: every frame stands alone
  }
}

void VideoRender::ReportState(int state) {
  last_reported_state_ = state;
  if (hooks_.on_state != nullptr) hooks_.on_state(hooks_.user, state);
}

bool VideoRender::Sleep(std::uint32_t milliseconds) {
  return clock_->SleepOn(*wake_, milliseconds);
}

bool VideoRender::ReadyOrWaitForFrame(bool (VideoRender::*ready)() const) {
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    if ((this->*ready)()) return true;
    awaiting_frame_ = true;
  }
  Sleep(kFrameWaitMs);
  std::lock_guard<platform::Mutex> guard(lock_);
  awaiting_frame_ = false;
  return false;
}

bool VideoRender::BufferFilledLocked() const {
  const float buffer = buffer_time.load(std::memory_order_relaxed);
  // With no buffer time the first frame is shown as soon as it is here; waiting for a second
  // timestamp would hold the first picture back by a frame interval.
  if (buffer <= 0.0f) return !presentation_queue_.empty();
  return stats.received_seconds.load(std::memory_order_relaxed) > buffer;
}

void VideoRender::LiveThread() {
  std::int64_t remembered_second = 0;
  bool first_buffering = true;
  while (!stop_.load(std::memory_order_relaxed)) {
    // Buffering: collect the buffer time's worth of frames (by their timestamps) first,
    // sleeping until each push rather than polling. Start zeroed the statistics for the first
    // time: what arrived since (while a prepared surface was still being made) counts towards
    // the buffer.
    if (!first_buffering) stats.Zero();
    first_buffering = false;
    restart_.store(false, std::memory_order_relaxed);
    while (!stop_.load(std::memory_order_relaxed) &&
           !ReadyOrWaitForFrame(&VideoRender::BufferFilledLocked)) {}
    // A stop during buffering ends the thread without announcing a picture that never comes.
    if (stop_.load(std::memory_order_relaxed)) return;
    ReportState(1);

    while (!stop_.load(std::memory_order_relaxed)) {
      if (restart_.load(std::memory_order_relaxed)) break;
      MediaFramePtr frame;
      {
        std::lock_guard<platform::Mutex> guard(lock_);
        if (!presentation_queue_.empty()) {
          frame = std::move(presentation_queue_.front());
          presentation_queue_.pop_front();
          stats.queued_bytes.fetch_sub(FrameBytes(*frame), std::memory_order_relaxed);
        }
      }
      if (!frame) {
        // With no buffer time an empty queue is simply waited out (until the next push);
        // otherwise it is reported and the buffer refilled.
        if (buffer_time.load(std::memory_order_relaxed) == 0.0f) {
          ReadyOrWaitForFrame(&VideoRender::QueueNotEmptyLocked);
          continue;
        }
        Sleep(1);
        ReportState(2);
        restart_.store(true, std::memory_order_relaxed);
        continue;
      }
      // Parameter sets are recorded even while catching up: the key frame dropping ends at may
      // refer to them.
      if (frame->nal_type == kNalSps || frame->nal_type == kNalPps) {
        if (codec.load(std::memory_order_relaxed) == kCodecH264) AcceptParameterSet(*frame);
        continue;
      }

      const std::uint32_t current = frame->rtp_timestamp;
      stats.current_timestamp.store(current, std::memory_order_relaxed);
      double interval =
          ForwardSeconds(current, stats.previous_shown_timestamp.load(std::memory_order_relaxed));
      const float latency = static_cast<float>(
          ForwardSeconds(stats.newest_received_timestamp.load(std::memory_order_relaxed), current));
      stats.latency.store(latency, std::memory_order_relaxed);
      const float buffer = buffer_time.load(std::memory_order_relaxed);

      // Catch-up check, armed at most once per whole received second; it stays armed while the
      // lag exceeds the buffer time plus the margin.
      const auto second =
          static_cast<std::int64_t>(stats.received_seconds.load(std::memory_order_relaxed));
      if (!stats.check.load(std::memory_order_relaxed) && second != remembered_second) {
        stats.check.store(true, std::memory_order_relaxed);
      }
      remembered_second = second;
      if (stats.check.load(std::memory_order_relaxed)) {
        if (latency > buffer + kCatchUpMargin) {
          stats.skipping.store(true, std::memory_order_relaxed);
        } else {
          stats.check.store(false, std::memory_order_relaxed);
        }
      }
      // Dropping ends at a key frame that is back within the buffer time.
      if (stats.skipping.load(std::memory_order_relaxed) && latency <= buffer &&
          IsKeyFrame(*frame)) {
        stats.skipping.store(false, std::memory_order_relaxed);
        if (codec.load(std::memory_order_relaxed) == kCodecH264) {
          stats.check.store(false, std::memory_order_relaxed);
        }
      }

      if (stats.skipping.load(std::memory_order_relaxed)) {
        stats.dropped_frames.fetch_add(1, std::memory_order_relaxed);
        interval = 0.0;
      } else {
        const double started = clock_->NowSeconds();
        RenderFrame(frame.get(), true);
        interval -= clock_->NowSeconds() - started;
      }
      frame.reset();

      if (!(latency > interval + buffer) && interval > 0.0) {
        Sleep(static_cast<std::uint32_t>(std::ceil(interval * 1000.0)));
      }
      stats.previous_shown_timestamp.store(current, std::memory_order_relaxed);
    }
  }
}

void VideoRender::PlaybackThread() {
  if (stop_.load(std::memory_order_relaxed)) return;
  stats.Zero();
  restart_.store(false, std::memory_order_relaxed);
  ReportState(1);

  // Play time of the picture last decoded and drawn while following the sound, since the last
  // jump back.
  std::optional<double> last_shown;
  while (!stop_.load(std::memory_order_relaxed)) {
    timeline_.set_codec(codec.load(std::memory_order_relaxed));
    PlaybackTimeSource* source = time_source_.load(std::memory_order_acquire);
    std::optional<double> position;
    bool hold = false;
    if (source != nullptr) {
      double seconds = 0.0;
      if (source->CurrentPlaybackSeconds(&seconds)) position = seconds;
      hold = source->HoldPictures();
    }
    if (hold && !position) {
      // Paused with no sound to follow (a recording without sound): the picture stands.
      Sleep(kMaxFollowSleepMs);
      continue;
    }
    if (!position) last_shown.reset();

    const PlaybackTimeline::Pick pick = timeline_.Next(position, last_shown);
    if (pick.rewound) last_shown.reset();
    if (pick.kind == PlaybackTimeline::Pick::kEmpty) {
      // Nothing at the read position: the download has not caught up.
      if (last_reported_state_ != 2) ReportState(2);
      Sleep(1);
      continue;
    }
    if (pick.kind == PlaybackTimeline::Pick::kEnded) {
      // The recording's last picture is shown (pictures a reordering decoder still holds come
      // out now); the session reports the end.
      while (decoder_.Drain()) ShowDecodedPicture(true);
      Sleep(kMaxFollowSleepMs);
      continue;
    }
    if (pick.kind == PlaybackTimeline::Pick::kWait) {
      Sleep(pick.wait_ms);
      continue;
    }
    if (last_reported_state_ != 1) ReportState(1);

    MediaFrame* frame = const_cast<MediaFrame*>(pick.frame);
    const std::uint32_t current = frame->rtp_timestamp;
    const double frame_seconds = static_cast<double>(frame->play_time) / kRtpTicksPerSecond;
    stats.current_timestamp.store(current, std::memory_order_relaxed);
    double interval =
        ForwardSeconds(current, stats.previous_shown_timestamp.load(std::memory_order_relaxed));
    // A step longer than any picture lasts is a jump (a seek restarted the timeline), not a wait.
    if (interval > kLongestPictureSeconds) interval = 0.0;
    stats.latency.store(0.0f, std::memory_order_relaxed);
    RenderFrame(frame, pick.draw);
    timeline_.Done();  // `frame` may be gone from here on
    if (position) {
      last_shown = frame_seconds;
    } else if (interval > 0.0) {
      Sleep(static_cast<std::uint32_t>(interval * 1000.0));
    }
    stats.previous_shown_timestamp.store(current, std::memory_order_relaxed);
  }
}

void VideoRender::AcceptParameterSet(const MediaFrame& frame) {
  if (frame.data == nullptr || frame.size <= 0) return;
  parameter_sets_.Offer(frame.data.get(), static_cast<std::size_t>(frame.size));
}

void VideoRender::ApplyParameterSets() {
  const std::vector<std::vector<std::uint8_t>> pending = parameter_sets_.TakePending();
  DecoderImpl* backend = decoder_.backend.get();
  if (backend == nullptr) return;  // nothing open to reconfigure (its opening failed)
  bool in_band = true;
  for (const std::vector<std::uint8_t>& unit : pending) {
    if (!backend->FeedParameterSet(unit.data(), static_cast<std::int32_t>(unit.size()))) {
      in_band = false;
      break;
    }
  }
  if (in_band) return;
  // Opened afresh with the newest sets; the back-end reports the new size with its first picture.
  reopened_sps_ = parameter_sets_.newest_sps();
  reopened_pps_ = parameter_sets_.newest_pps();
  CodecConfig config;
  config.sps = reopened_sps_.empty() ? nullptr : reopened_sps_.data();
  config.sps_size = reopened_sps_.size();
  config.pps = reopened_pps_.empty() ? nullptr : reopened_pps_.data();
  config.pps_size = reopened_pps_.size();
  decoder_.config = config;
  if (!OpenBackend()) {
    decoder_.DestroyBackend();
    return;
  }
  // The new back-end holds these two sets only: any other that comes again (a seek back to a
  // group of pictures with sets of their own) is new to it.
  parameter_sets_.Clear();
  parameter_sets_.Offer(reopened_sps_.data(), reopened_sps_.size(), false);
  parameter_sets_.Offer(reopened_pps_.data(), reopened_pps_.size(), false);
}

void VideoRender::RenderFrame(MediaFrame* frame, bool draw) {
  const bool h264 = codec.load(std::memory_order_relaxed) == kCodecH264;
  if (h264 && (frame->nal_type == kNalSps || frame->nal_type == kNalPps)) {
    AcceptParameterSet(*frame);
    return;
  }
  if (h264 && frame->nal_type != kNalNonIdrSlice && frame->nal_type != kNalIdrSlice) return;
  // The frame rate counts pictures: the slices of one picture share its timestamp.
  if (!counted_any_ || frame->rtp_timestamp != counted_timestamp_) {
    stats.frame_counter.fetch_add(1, std::memory_order_relaxed);
    counted_any_ = true;
    counted_timestamp_ = frame->rtp_timestamp;
  }
  stats.decoded_frames.fetch_add(1, std::memory_order_relaxed);
  if (h264 && parameter_sets_.HasPending()) ApplyParameterSets();
  if (!decoder_.backend) return;
  // Through the front, which may replace a failing GPU back-end: the back-end is read after.
  decoder_.Decode(frame->data.get(), frame->size, frame);
  ShowDecodedPicture(draw);
}

void VideoRender::ShowDecodedPicture(bool draw) {
  DecoderImpl* backend = decoder_.backend.get();
  if (backend == nullptr || decoder_.picture_count != 1) return;

  const PixelFormat format = decoder_.pixel_format;
  const std::int32_t width = decoder_.width;
  const std::int32_t height = decoder_.height;
  picture.pixel_format.store(static_cast<std::int32_t>(format), std::memory_order_relaxed);
  picture.width.store(width, std::memory_order_relaxed);
  picture.height.store(height, std::memory_order_relaxed);
  if (!draw || !surface_) return;

  VideoSurface& surface = *surface_;
  const Orientation orientation = description.LoadOrientation();
  // The surface is created lazily and re-created on any change of format, size or orientation.
  if (surface.pixel_format != format || surface.picture_width != width ||
      surface.picture_height != height || !(surface.orientation == orientation)) {
    surface.pixel_format = format;
    surface.picture_width = width;
    surface.picture_height = height;
    surface.orientation = orientation;
    // What Prepare made for the window stays; only the picture's objects are made again.
    surface.ReleasePicture();
    surface.Init();
  }
  if (!surface.initialised) return;

  if (format == PixelFormat::NV12) {
    surface.UploadNV12(backend->y_plane, backend->uv_plane);
  } else if (format == PixelFormat::I420) {
    surface.UploadI420(backend->y_plane, backend->u_plane, backend->v_plane, backend->y_stride,
                       backend->uv_stride);
  }
  std::int32_t display_width = 0, display_height = 0;
  surface.ComputeViewport(&display_width, &display_height);
  const bool drawn = surface.Draw();
  // A surface that follows its window may have recomputed the rectangle for a new window size.
  if (drawn && surface.viewport.width > 0) {
    display_width = surface.viewport.width;
    display_height = surface.viewport.height;
  }
  picture.display_width.store(display_width, std::memory_order_relaxed);
  picture.display_height.store(display_height, std::memory_order_relaxed);
  if (!drawn) {
    // A lost device or an occluded window: start from a fresh surface for the next picture.
    surface.Release();
    surface.Init();
  }
}

}  // namespace quorix::video
