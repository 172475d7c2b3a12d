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
#include "video/decode/bitstream/av1_obu_types.h"
#include "video/decode/bitstream/h264_nal_types.h"
#include "video/present/live_pacing.h"

namespace quorix::video {

namespace {

// Playback paced by the pictures' own timestamps: a step between two pictures longer than this
// (seconds) is a jump on the timeline, shown at once.
constexpr double kLongestPictureSeconds = 1.0;
// Playback: longest single wait while the picture stands (paused without sound, or shown to the
// end), so that a seek or a stop is noticed promptly (milliseconds).
constexpr std::uint32_t kMaxFollowSleepMs = 20;

constexpr player::QuorixPlayerState kPlaying = player::QuorixPlayerStatePlaying;
constexpr player::QuorixPlayerState kBuffering = player::QuorixPlayerStateBuffering;

// Copies a parameter set into one of the configuration's slots; one that does not fit is left out.
void CopySlot(std::span<const std::uint8_t> from, std::uint8_t* to, std::size_t* size) {
  std::memset(to, 0, kParameterSetCapacity);
  *size = 0;
  if (from.empty() || from.size() > kParameterSetCapacity) return;
  std::memcpy(to, from.data(), from.size());
  *size = from.size();
}

std::uint64_t FrameBytes(const MediaFrame& frame) {
  return frame.size > 0 ? static_cast<std::uint64_t>(frame.size) : 0u;
}

}  // namespace

VideoRender::VideoRender() = default;

Orientation VideoRender::LoadOrientation() const {
  return Orientation{orientation_value_.load(std::memory_order_relaxed),
                     rotation_.load(std::memory_order_relaxed),
                     mirror_horizontal_.load(std::memory_order_relaxed),
                     mirror_vertical_.load(std::memory_order_relaxed)};
}

VideoRender::LiveReceived VideoRender::CurrentReceivedLocked() const {
  if (received_.round != buffer_round_) return FreshRound(buffer_round_);
  return received_;
}

float VideoRender::ReceivedSecondsLocked() const {
  return static_cast<float>(static_cast<double>(CurrentReceivedLocked().ticks) /
                            kRtpTicksPerSecond);
}

void VideoRender::ZeroStatistics() {
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    received_ = FreshRound(buffer_round_);
  }
  ZeroPresentationFigures();
}

void VideoRender::StartBufferingRound() {
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    ++buffer_round_;
  }
  ZeroPresentationFigures();
}

void VideoRender::ZeroPresentationFigures() {
  presenter_.ZeroCounts();
  skipped_frames_.store(0, std::memory_order_relaxed);
  latency_.store(0, std::memory_order_relaxed);
  catching_up_.store(false, std::memory_order_relaxed);
}

VideoStatsSnapshot VideoRender::TakeStatistics() {
  VideoStatsSnapshot snapshot = Statistics();
  snapshot.frames = presenter_.TakeFrameCount();
  return snapshot;
}

VideoStatsSnapshot VideoRender::Statistics() const {
  VideoStatsSnapshot snapshot;
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    const LiveReceived received = CurrentReceivedLocked();
    snapshot.received_seconds = ReceivedSecondsLocked();
    if (received.any) {
      snapshot.position = static_cast<float>(static_cast<double>(timeline_.running_position()) /
                                             kRtpTicksPerSecond) +
                          snapshot.received_seconds;
    }
    snapshot.bytes_received = received.bytes;
    snapshot.newest_received_timestamp = received.newest_timestamp;
    snapshot.dropped_frames = received.overflow_dropped;
    snapshot.queued_bytes = queue_bytes_;
  }
  snapshot.queued_bytes += timeline_bytes_.load(std::memory_order_relaxed);
  snapshot.dropped_frames += skipped_frames_.load(std::memory_order_relaxed);
  snapshot.decoded_frames = presenter_.decoded_frames();
  snapshot.latency = latency_.load(std::memory_order_relaxed);
  snapshot.catching_up = catching_up_.load(std::memory_order_relaxed);
  const PictureFigures picture = presenter_.Picture();
  snapshot.pixel_format = picture.pixel_format;
  snapshot.width = picture.width;
  snapshot.height = picture.height;
  snapshot.display_width = picture.display_width;
  snapshot.display_height = picture.display_height;
  snapshot.orientation = LoadOrientation();
  return snapshot;
}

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
  presenter_.Close();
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
  queue_bytes_ -= std::min(bytes, queue_bytes_);
}

void VideoRender::PushFrame(MediaFramePtr frame) {
  if (!frame) return;
  if (mode_ == kSessionModePlayback) {
    timeline_.Push(std::move(frame));
    return;
  }
  const std::uint32_t timestamp = frame->rtp_timestamp;
  const std::uint64_t bytes = FrameBytes(*frame);
  std::deque<MediaFramePtr> overflow;  // released outside the lock
  bool wake = false;
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    // The presentation thread moved to a new buffering round: this frame starts its figures.
    if (received_.round != buffer_round_) received_ = FreshRound(buffer_round_);
    received_.ticks += ForwardTicks(timestamp, received_.previous_timestamp);
    received_.newest_timestamp = timestamp;
    received_.previous_timestamp = timestamp;
    received_.bytes += bytes;
    received_.any = true;

    presentation_queue_.push_back(std::move(frame));
    wake = awaiting_frame_;
    awaiting_frame_ = false;
    queue_bytes_ += bytes;
    // Nothing presents a live queue this long or this large (no decoder, a stalled thread):
    // the oldest frames go, so a session without video cannot fill the memory. The newest
    // frame always stays.
    while (presentation_queue_.size() > 1 &&
           (presentation_queue_.size() > kLiveQueueLimit || queue_bytes_ > kLiveQueueByteLimit)) {
      overflow.push_back(std::move(presentation_queue_.front()));
      presentation_queue_.pop_front();
      queue_bytes_ -= std::min(FrameBytes(*overflow.back()), queue_bytes_);
    }
    received_.overflow_dropped += overflow.size();
  }
  // Only a thread waiting for frames is woken: a pacing sleep must run its course.
  if (wake) wake_->Set();
}

void VideoRender::FlushStaging() { timeline_.Flush(); }

bool VideoRender::PrepareSurface() {
  if (thread_) return true;
  if (!created_) return false;
  stop_.store(false, std::memory_order_relaxed);
  go_.store(false, std::memory_order_relaxed);
  presenting_ = false;
  wake_->Reset();  // a Stop without a running thread may have left it set
  last_reported_state_.reset();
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
    if (go_mode_.load(std::memory_order_relaxed) == kSessionModeLive) {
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
  ZeroStatistics();
  // The timeline's anchor is not touched here: each reception re-anchors it before its first
  // unit, and a restart inside a window (a new AV1 sequence header) must not move later units.
  // A prepared thread waits with the flag clear; only a new thread needs it cleared here.
  if (!thread_) stop_.store(false, std::memory_order_relaxed);

  CodecConfig config;
  const VideoCodecType selected = codec_.load(std::memory_order_relaxed);
  timeline_.set_codec(selected);
  if (selected == VideoCodecType::AV1) {
    config.av1_sequence_header = sequence_header_;
    config.av1_sequence_header_size = sequence_header_size_;
  } else if (selected == VideoCodecType::H264) {
    config.sps = sps_;
    config.sps_size = sps_size_;
    config.pps = pps_;
    config.pps_size = pps_size_;
  }
  if (!presenter_.Open(selected, config)) return false;

  go_mode_.store(mode_, std::memory_order_relaxed);
  if (thread_) {
    // The prepared thread: everything above happens before it presents.
    go_.store(true, std::memory_order_release);
    wake_->Set();
    presenting_ = true;
    return true;
  }
  wake_->Reset();  // a Stop without a running thread may have left it set
  last_reported_state_.reset();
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
  presenter_.Close();
  // The newest sequence header the presentation was handed is what a later Start opens with.
  std::vector<std::uint8_t> newest;
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    ReleaseAllLocked(presentation_queue_);
    newest.swap(pending_header_);
    header_pending_.store(false, std::memory_order_relaxed);
  }
  if (newest.empty()) newest.swap(reopened_header_);
  reopened_header_.clear();
  if (!newest.empty()) CopySlot(newest, sequence_header_, &sequence_header_size_);
  // A recording's kept pictures stay: started again, it goes on from the read position.
  ZeroStatistics();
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
  std::memset(sps_, 0, sizeof sps_);
  std::memset(pps_, 0, sizeof pps_);
  std::memset(sequence_header_, 0, sizeof sequence_header_);
  sps_size_ = 0;
  pps_size_ = 0;
  sequence_header_size_ = 0;
  orientation_value_.store(0, std::memory_order_relaxed);
  rotation_.store(0, std::memory_order_relaxed);
  mirror_horizontal_.store(0, std::memory_order_relaxed);
  mirror_vertical_.store(0, std::memory_order_relaxed);
  // The presentation's last picture reads as none from here on, until it shows the next.
  presenter_.ForgetPicture();
}

void VideoRender::ApplySession(const VideoSessionSetup& setup) {
  timeline_.Anchor(setup.presentation_start, setup.window_end);
  if (!setup.has_video) return;
  orientation_value_.store(setup.orientation.sides_follow_rotation, std::memory_order_relaxed);
  rotation_.store(setup.orientation.rotation, std::memory_order_relaxed);
  mirror_horizontal_.store(setup.orientation.mirror_horizontal, std::memory_order_relaxed);
  mirror_vertical_.store(setup.orientation.mirror_vertical, std::memory_order_relaxed);
  CopySlot(setup.sps, sps_, &sps_size_);
  CopySlot(setup.pps, pps_, &pps_size_);
}

void VideoRender::SelectDecoder(const DecoderSelection& selection) {
  presenter_.Select(selection);
  codec_.store(selection.codec, std::memory_order_relaxed);
}

void VideoRender::BeginReception(SessionMode mode) {
  mode_ = mode;
  // In playback the picture pipeline runs on from window to window, and the description has
  // just set its running position to this window's first frame. Without re-anchoring, the
  // first frame would be placed one step after that position, and every later picture one
  // frame behind the sound, as the sound's first packet is re-anchored for the same reason.
  if (mode == kSessionModePlayback) timeline_.ReanchorOnNextUnit();
}

void VideoRender::ReplaceSequenceHeader(std::span<const std::uint8_t> header) {
  if (header.empty() || header.size() > kParameterSetCapacity) return;
  if (!thread_ || !presenting_) {
    // Nothing presents (a back-end that needs the header could not open without it): the
    // pipeline starts afresh with it.
    Stop();
    CopySlot(header, sequence_header_, &sequence_header_size_);
    Start();
    return;
  }
  // The presentation thread owns the open back-end: it reopens it with the header itself.
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    pending_header_.assign(header.begin(), header.end());
  }
  header_pending_.store(true, std::memory_order_release);
}

void VideoRender::ReopenWithPendingHeader() {
  std::vector<std::uint8_t> header;
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    header.swap(pending_header_);
    header_pending_.store(false, std::memory_order_relaxed);
  }
  if (header.empty()) return;
  // The old back-end goes before the bytes it was opened with change.
  presenter_.Close();
  reopened_header_ = std::move(header);
  CodecConfig config;
  config.av1_sequence_header = reopened_header_.data();
  config.av1_sequence_header_size = reopened_header_.size();
  // A back-end that cannot open with it is gone: no later unit reaches it.
  if (!presenter_.Open(codec_.load(std::memory_order_relaxed), config)) presenter_.Close();
}

void VideoRender::Present(MediaFrame* frame, bool draw) {
  if (header_pending_.load(std::memory_order_acquire)) ReopenWithPendingHeader();
  presenter_.Present(frame, codec_.load(std::memory_order_relaxed), draw, surface_.get(),
                     LoadOrientation());
}

void VideoRender::PresentLive(MediaFrame* frame, LiveCatchUp& catch_up, std::uint32_t before,
                              LiveDecision& decision) {
  if (header_pending_.load(std::memory_order_acquire)) ReopenWithPendingHeader();
  if (presenter_.Decode(frame, codec_.load(std::memory_order_relaxed))) {
    const bool draw = PacePicture(catch_up, before, frame->rtp_timestamp,
                                  presenter_.picture_timestamp(), decision);
    presenter_.ShowPicture(draw, surface_.get(), LoadOrientation());
  } else if (presenter_.decoding()) {
    PaceWithoutPicture(catch_up, before, decision);
  }
  // Without a back-end the units pace by their own timestamps, as DecideLiveFrame decided.
}

bool VideoRender::IsKeyFrame(const MediaFrame& frame) const {
  switch (codec_.load(std::memory_order_relaxed)) {
    case VideoCodecType::H264:
      return frame.nal_type == kH264NalIdrSlice;
    case VideoCodecType::AV1:
      return frame.obu_type == kAv1ObuSequenceHeader;
    default:
      return true;  // nothing known about dependencies: every frame stands alone
  }
}

void VideoRender::ReportState(player::QuorixPlayerState state) {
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
  const float buffer = buffer_time_.load(std::memory_order_relaxed);
  // With no buffer time the first frame is shown as soon as it is here; waiting for a second
  // timestamp would hold the first picture back by a frame interval.
  if (buffer <= 0.0f) return !presentation_queue_.empty();
  return ReceivedSecondsLocked() > buffer;
}

void VideoRender::LiveThread() {
  bool first_buffering = true;
  LiveCatchUp catch_up;
  while (!stop_.load(std::memory_order_relaxed)) {
    // Buffering: collect the buffer time's worth of frames (by their timestamps) first,
    // sleeping until each push rather than polling. Start zeroed the statistics for the first
    // time: what arrived since (while a prepared surface was still being made) counts towards
    // the buffer.
    if (!first_buffering) StartBufferingRound();
    first_buffering = false;
    catch_up.StartRound();
    while (!stop_.load(std::memory_order_relaxed) &&
           !ReadyOrWaitForFrame(&VideoRender::BufferFilledLocked)) {}
    // A stop during buffering ends the thread without announcing a picture that never comes.
    if (stop_.load(std::memory_order_relaxed)) return;
    ReportState(kPlaying);

    while (!stop_.load(std::memory_order_relaxed)) {
      MediaFramePtr frame;
      LiveFrameFacts facts;
      {
        std::lock_guard<platform::Mutex> guard(lock_);
        if (!presentation_queue_.empty()) {
          frame = std::move(presentation_queue_.front());
          presentation_queue_.pop_front();
          queue_bytes_ -= std::min(FrameBytes(*frame), queue_bytes_);
          const LiveReceived received = CurrentReceivedLocked();
          facts.newest_received = received.newest_timestamp;
          facts.received_s = ReceivedSecondsLocked();
        }
      }
      const float buffer = buffer_time_.load(std::memory_order_relaxed);
      if (!frame) {
        // With no buffer time an empty queue is simply waited out (until the next push);
        // otherwise it is reported and the buffer refilled.
        if (buffer == 0.0f) {
          ReadyOrWaitForFrame(&VideoRender::QueueNotEmptyLocked);
          continue;
        }
        Sleep(1);
        ReportState(kBuffering);
        break;
      }
      const bool h264 = codec_.load(std::memory_order_relaxed) == VideoCodecType::H264;
      // Parameter sets are recorded even while catching up: the key frame dropping ends at may
      // refer to them.
      if (frame->nal_type == kH264NalSps || frame->nal_type == kH264NalPps) {
        if (h264) presenter_.AcceptParameterSet(*frame);
        continue;
      }

      facts.timestamp = frame->rtp_timestamp;
      facts.buffer_s = buffer;
      facts.key = IsKeyFrame(*frame);
      facts.disarm_at_key = h264;
      const std::uint32_t before = catch_up.previous_shown;
      LiveDecision decision = DecideLiveFrame(catch_up, facts);
      latency_.store(decision.latency_s, std::memory_order_relaxed);
      catching_up_.store(catch_up.skipping, std::memory_order_relaxed);
      double render_s = 0.0;
      if (decision.action == LiveDecision::kDrop) {
        skipped_frames_.fetch_add(1, std::memory_order_relaxed);
      } else {
        const double started = clock_->NowSeconds();
        PresentLive(frame.get(), catch_up, before, decision);
        render_s = clock_->NowSeconds() - started;
      }
      frame.reset();
      const std::uint32_t wait_ms = LiveWaitMs(decision, buffer, render_s);
      if (wait_ms > 0) Sleep(wait_ms);
    }
  }
}

void VideoRender::PlaybackThread() {
  if (stop_.load(std::memory_order_relaxed)) return;
  ZeroPresentationFigures();
  ReportState(kPlaying);

  // Timestamp of the unit last decoded (90 kHz RTP; 0 none), and the play time of the picture
  // last decoded and drawn while following the sound, since the last jump back.
  std::uint32_t previous_shown = 0;
  std::optional<double> last_shown;
  // Play time of the picture last drawn (90 kHz timeline), since the last jump back.
  std::optional<std::int64_t> last_drawn;
  // The last unit decoded handed on no picture, or not its own: the decoder holds pictures back
  // for reordering until more units come, so the next is decoded without waiting for its time
  // (its picture waits instead).
  bool hungry = false;
  // A picture came out that was not its unit's own: the stream has B-frames (it keeps them).
  bool reordering = false;
  // The last unit decoded: its timestamp and play time place the pictures drained at the end.
  std::uint32_t placed_timestamp = 0;
  std::int64_t placed_play = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    timeline_.set_codec(codec_.load(std::memory_order_relaxed));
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

    const PlaybackTimeline::Pick pick = timeline_.Next(position, last_shown, hungry);
    hungry = false;
    if (pick.rewound) {
      last_shown.reset();
      last_drawn.reset();
    }
    if (pick.kind == PlaybackTimeline::Pick::kEmpty) {
      // Nothing at the read position: the download has not caught up.
      if (last_reported_state_ != kBuffering) ReportState(kBuffering);
      Sleep(1);
      continue;
    }
    if (pick.kind == PlaybackTimeline::Pick::kEnded) {
      // The recording's last pictures are shown: those a reordering decoder still holds come
      // out now, each at its own time; the session reports the end.
      if (presenter_.DrainPicture()) {
        const std::uint32_t picture = presenter_.picture_timestamp();
        const std::int64_t picture_play =
            placed_play + static_cast<std::int32_t>(picture - placed_timestamp);
        const bool due = !position || WaitUntilDue(source, picture_play);
        presenter_.ShowPicture(due, surface_.get(), LoadOrientation());
        last_drawn = picture_play;
        if (position) last_shown = static_cast<double>(picture_play) / kRtpTicksPerSecond;
        const double interval = ForwardSeconds(picture, previous_shown);
        previous_shown = picture;
        if (!position && interval > 0.0 && interval <= kLongestPictureSeconds) {
          Sleep(static_cast<std::uint32_t>(interval * 1000.0));
        }
        continue;
      }
      Sleep(kMaxFollowSleepMs);
      continue;
    }
    if (pick.kind == PlaybackTimeline::Pick::kWait) {
      Sleep(pick.wait_ms);
      continue;
    }
    if (last_reported_state_ != kPlaying) ReportState(kPlaying);

    MediaFrame* frame = const_cast<MediaFrame*>(pick.frame);
    const std::uint32_t current = frame->rtp_timestamp;
    const std::int64_t unit_play = frame->play_time;
    placed_timestamp = current;
    placed_play = unit_play;
    double shown_seconds = static_cast<double>(unit_play) / kRtpTicksPerSecond;
    latency_.store(0.0f, std::memory_order_relaxed);
    if (header_pending_.load(std::memory_order_acquire)) ReopenWithPendingHeader();
    std::uint32_t paced_to = current;  // the timestamp the interval runs to
    if (presenter_.Decode(frame, codec_.load(std::memory_order_relaxed))) {
      // With B-frames the picture is not the unit's own: it is placed on the timeline by its
      // own timestamp, drawn when that is due, and not at all when it is a little older than
      // the last one drawn (held back across a forward jump; much older means the timeline
      // started again).
      const std::uint32_t picture = presenter_.picture_timestamp();
      const auto offset = static_cast<std::int32_t>(picture - current);
      const std::int64_t picture_play = unit_play + offset;
      bool draw = pick.draw;
      if (picture != current) {
        draw = !last_drawn || picture_play > *last_drawn ||
               static_cast<double>(*last_drawn - picture_play) >
                   kLongestPictureSeconds * kRtpTicksPerSecond;
      }
      // A picture decoded ahead of its time (see `hungry`) waits for it; one decoded when due
      // does not wait. A reordering decoder hands each picture on some units after its own, so
      // in such a stream every unit is decoded ahead, one picture at a time.
      if (draw && position) draw = WaitUntilDue(source, picture_play);
      if (picture != current) reordering = true;
      hungry = reordering;
      presenter_.ShowPicture(draw, surface_.get(), LoadOrientation());
      if (draw) {
        last_drawn = picture_play;
        shown_seconds = static_cast<double>(picture_play) / kRtpTicksPerSecond;
      }
      paced_to = picture;
    } else if (presenter_.decoding()) {
      // Nothing handed on (held for reordering, or not decodable): nothing to wait for; the
      // next picture's interval covers the time.
      paced_to = previous_shown;
      hungry = true;
    }
    double interval = ForwardSeconds(paced_to, previous_shown);
    // A step longer than any picture lasts is a jump (a seek restarted the timeline), not a wait.
    if (interval > kLongestPictureSeconds) interval = 0.0;
    timeline_.Done();  // `frame` may be gone from here on
    if (position) {
      last_shown = shown_seconds;
    } else if (interval > 0.0) {
      Sleep(static_cast<std::uint32_t>(interval * 1000.0));
    }
    previous_shown = paced_to;
  }
}

bool VideoRender::WaitUntilDue(PlaybackTimeSource* source, std::int64_t play_time) {
  const double due = static_cast<double>(play_time) / kRtpTicksPerSecond;
  std::optional<double> last;
  while (!stop_.load(std::memory_order_relaxed)) {
    double seconds = 0.0;
    if (source == nullptr || !source->CurrentPlaybackSeconds(&seconds) || seconds >= due) {
      return true;
    }
    // A reordered picture is due within a few frames. A position much earlier, or one that
    // moved back, is a seek: the picture is not shown and the timeline picks afresh. A
    // position that stands still (paused) is waited out.
    if (due - seconds > kLongestPictureSeconds || (last && seconds < *last)) return false;
    last = seconds;
    const double ms = std::ceil((due - seconds) * 1000.0);
    Sleep(static_cast<std::uint32_t>(std::clamp(ms, 1.0, static_cast<double>(kMaxFollowSleepMs))));
  }
  return false;
}

}  // namespace quorix::video
