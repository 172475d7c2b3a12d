#include "stream/media_reception.h"

#include <quorix/player/player.hpp>

#include <cstring>
#include <new>

#include "platform/clock.h"
#include "stream/interleaved_frame_header.h"
#include "stream/pull_stream.h"
#include "stream/srtp_unprotect_step.h"
#include "video/decode/media_clock.h"

namespace quorix::stream {

namespace {

// A recording's lead is looked at every this many frames (about 40 kB of media).
constexpr int kFramesPerLeadCheck = 32;

bool IsText(const char* field, const char* text) { return std::strcmp(field, text) == 0; }

}  // namespace

MediaReception::MediaReception(PullStream& stream, ReceptionBuffers& buffers)
    : stream_(stream),
      frame_(new (std::nothrow) std::uint8_t[InterleavedFrameHeader::kMaxPacketBytes]),
      h264_(this, &buffers.h264),
      av1_(this, &buffers.av1),
      audio_(this) {}

ReceptionEnd MediaReception::Run() {
  Start();
  const ReceptionEnd end = Loop();
  End(end);
  return end;
}

void MediaReception::Start() {
  window_generation_ = stream_.recording_window().generation();
  const SessionMode mode = stream_.mode();
  mode_ = mode;
  audio::AudioRender* audio = stream_.audio_render();
  video::VideoRender* video = stream_.video_render();
  if (audio != nullptr) {
    audio->set_mode(mode);
    if (mode == kSessionModePlayback) audio->set_first_packet();
  }
  const bool playback = mode == kSessionModePlayback;
  // A recording that plays on from window to window is not buffering: Buffering goes out only
  // when nothing is held yet (the first window, or a seek that restarted the session).
  bool fresh = true;
  if (playback) {
    std::int64_t ignored = 0;
    fresh = !(audio != nullptr && audio->NewestPlayTime(&ignored)) &&
            !(video != nullptr && video->timeline().Newest(&ignored));
    if (audio != nullptr) audio->clear_window_complete();
    if (video != nullptr) video->timeline().ClearWindowEnd();
  }
  if (video != nullptr) video->BeginReception(static_cast<SessionMode>(mode));
  // Buffering goes out before the pipelines start: a pipeline that is ready at once (playback
  // audio reports Playing as soon as its output runs) would otherwise report Playing first and
  // have it overwritten by this Buffering, leaving the application with a state that is wrong
  // for as long as the session plays.
  if (fresh) stream_.ReportState(player::QuorixPlayerStateBuffering);
  // Starting a running pipeline does nothing; a video pipeline without a usable decoder does
  // not start, and the session goes on with sound only.
  if (audio != nullptr && stream_.receive_state().audio_ready()) audio->Start();
  if (video != nullptr && stream_.receive_state().video_ready()) video->Start();
  expect_audio_ = audio != nullptr && stream_.receive_state().audio_ready();
  expect_video_ = video != nullptr && stream_.receive_state().video_ready();
  started_at_s_ = platform::MonotonicSeconds();
}

ReceptionEnd MediaReception::Loop() {
  if (!frame_ || !rebuilder_.ok() || !h264_.ok() || !av1_.ok()) return ReceptionEnd::kNoMemory;
  std::uint8_t header_bytes[InterleavedFrameHeader::kBytes];
  while (stream_.ShouldRun()) {
    // A Play while a recording plays hands over its buffer time and window between frames.
    stream_.ApplyNewSettings();
    // A recording is read no further than its lead: while it is full the socket is not read, and
    // the service's sends wait on TCP until the play position moves.
    if (mode_ == kSessionModePlayback && ++frames_since_lead_check_ >= kFramesPerLeadCheck) {
      frames_since_lead_check_ = 0;
      if (!stream_.WaitForLeadRoom()) return ReceptionEnd::kStopped;
    }
    if (stream_.ReceiveExact(header_bytes, sizeof header_bytes) <= 0) {
      return stream_.ShouldRun() ? ReceptionEnd::kConnectionClosed : ReceptionEnd::kStopped;
    }
    const auto header = InterleavedFrameHeader::Parse(std::span(header_bytes));
    if (!header) return ReceptionEnd::kBadFrameHeader;
    const int length = header->length;
    if (stream_.ReceiveExact(frame_.get(), length) <= 0) {
      return stream_.ShouldRun() ? ReceptionEnd::kConnectionClosed : ReceptionEnd::kStopped;
    }
    stream_.AddReceivedBytes(length);
    media_bytes_ += length;
    ReceptionEnd end = ReceptionEnd::kStopped;
    if (!HandleFrame(header->channel, static_cast<std::size_t>(length), &end)) return end;
    if (!media_arrived_) {
      media_arrived_ = (!expect_audio_ || audio_units_ > 0) && (!expect_video_ || video_units_ > 0);
      if (!media_arrived_ && platform::MonotonicSeconds() - started_at_s_ > kNoMediaBoundSeconds) {
        return ReceptionEnd::kNoMedia;
      }
    }
  }
  return ReceptionEnd::kStopped;
}

bool MediaReception::HandleFrame(std::uint8_t channel, std::size_t length, ReceptionEnd* end) {
  ReceiveState& receive = stream_.receive_state();
  const MediaRecord& record = receive.media[channel];
  const bool is_video = record.media_type == kMediaTypeVideo;
  if (!is_video && record.media_type != kMediaTypeAudio) return true;

  StreamDescriptor& descriptor = is_video ? receive.video : receive.audio;
  const auto rebuilt = rebuilder_.Rebuild(std::span<const std::uint8_t>(frame_.get(), length),
                                          record.payload_type, descriptor.ssrc);
  // Shorter than an RTP header: nothing to take from it.
  if (!rebuilt) return true;

  std::span<const std::uint8_t> payload;
  const bool protect = !is_video || IsProtectedVideoSuite(record.crypto_suite.data());
  if (protect) {
    const bool ready = is_video ? receive.video_ready() : receive.audio_ready();
    if (!descriptor.srtp.active() || !ready) return true;
    UnprotectFailureRun& run = is_video ? video_refusals_ : audio_refusals_;
    const auto plain = UnprotectRebuiltPacket(descriptor.srtp, *rebuilt);
    if (!plain) {
      // The packet is dropped and counted; the unit it belonged to cannot be completed.
      stream_.CountDamagedPacket(is_video);
      if (is_video) {
        h264_.PacketLost();
        av1_.PacketLost();
      }
      if (run.Refused()) return true;
      *end = ReceptionEnd::kUnprotectFailed;
      return false;
    }
    run.Passed();
    payload = *plain;
  } else {
    payload = PlainPayload(*rebuilt);
  }

  DepacketizeStatus status = DepacketizeStatus::kAccepted;
  if (is_video) {
    if (IsText(record.encoding_name.data(), "AV1")) {
      status = av1_.Push(payload, rebuilt->rtp_timestamp);
    } else if (IsText(record.encoding_name.data(), "H264")) {
      status = h264_.Push(payload, rebuilt->rtp_timestamp);
    } else {
      return true;
    }
  } else {
    status = audio_.Push(payload, rebuilt->rtp_timestamp);
  }
  if (status == DepacketizeStatus::kEndReception) {
    *end = ReceptionEnd::kUnsupportedPacket;
    return false;
  }
  return true;
}

bool MediaReception::WindowComplete(ReceptionEnd end) const {
  const audio::AudioRender* audio = stream_.audio_render();
  video::VideoRender* video = stream_.video_render();
  // A medium the description announced for this window (ready, with a last position) must reach
  // that position; one it did not announce (a recording without sound, or whose sound ended
  // before this window) is not waited for.
  const bool audio_announced =
      audio != nullptr && stream_.receive_state().audio_ready() && audio->audio_window_end() > 0;
  const bool video_announced =
      video != nullptr && stream_.receive_state().video_ready() && video->window_end() > 0;
  const bool audio_reached = audio != nullptr && audio->window_complete();
  const bool video_reached = video != nullptr && video->timeline().window_end_reached();
  if ((!audio_announced || audio_reached) && (!video_announced || video_reached)) return true;
  // The service closed the window after a medium's last packet: the rest it had was sent (a
  // medium whose last packet went missing is not asked for again and again).
  return end == ReceptionEnd::kConnectionClosed && (audio_reached || video_reached);
}

void MediaReception::End(ReceptionEnd end) {
  audio::AudioRender* audio = stream_.audio_render();
  video::VideoRender* video = stream_.video_render();
  if (mode_ != kSessionModePlayback) {
    stream_.StopLivePipelines();
  } else if (stream_.recording_window().generation() == window_generation_ && WindowComplete(end)) {
    // The window's last units may not sit exactly at the window end; release what is staged.
    if (video != nullptr) video->FlushStaging();
    if (audio != nullptr) audio->FlushStaging();
    RecordingWindow& recording = stream_.recording_window();
    const PlaybackWindow window = recording.Snapshot();
    recording.NoteRate(media_bytes_, window.end_s - window.start_s);
    advanced_window_ = recording.Advance(window_generation_);
  }
  // A seek that restarted the recording meanwhile has set a new window: asking for it is no retry.
  window_superseded_ = mode_ == kSessionModePlayback &&
                       stream_.recording_window().generation() != window_generation_;
  // A recording reports Stopped once, at its end, when its last picture and sound are presented
  // (the session does that); the end of one window's connection is no stop.
  if (mode_ != kSessionModePlayback) stream_.ReportState(player::QuorixPlayerStateStopped);
}

std::int64_t MediaReception::audio_seconds_received() const {
  if (!audio_seen_) return 0;
  // The RTP clock's difference as an unsigned 32-bit step: a wrap is a normal step forward.
  return static_cast<std::int64_t>(
      static_cast<std::uint32_t>(last_audio_timestamp_ - first_audio_timestamp_) /
      static_cast<std::uint32_t>(video::kAudioClockHz));
}

// ---- sinks ----

bool MediaReception::key_frame_seen() const {
  return stream_.video_render() != nullptr && key_frame_seen_;
}

void MediaReception::set_key_frame_seen() {
  if (stream_.video_render() != nullptr) key_frame_seen_ = true;
}

void MediaReception::ReplaceSequenceHeader(std::span<const std::uint8_t> header) {
  // The pipeline's back-end opens with the sequence header: it takes the new configuration and
  // reconfigures itself.
  if (video::VideoRender* video = stream_.video_render()) video->ReplaceSequenceHeader(header);
}

void MediaReception::PushUnit(video::MediaFramePtr frame) {
  if (!frame) return;
  if (frame->kind == video::MediaFrame::kVideo) {
    video::VideoRender* video = stream_.video_render();
    if (video == nullptr) return;
    ++video_units_;
    video->PushFrame(std::move(frame));
  } else if (frame->kind == video::MediaFrame::kAudio) {
    audio::AudioRender* audio = stream_.audio_render();
    if (audio == nullptr) return;
    ++audio_units_;
    if (!audio_seen_) first_audio_timestamp_ = frame->rtp_timestamp;
    audio_seen_ = true;
    last_audio_timestamp_ = frame->rtp_timestamp;
    audio->PushPacket(std::move(frame));
  }
}

}  // namespace quorix::stream
