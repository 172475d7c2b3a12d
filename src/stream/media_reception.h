// Media reception: the frame loop of one established session. Reads frame after frame from the
// connection ("$", channel, 16-bit length, packet), rebuilds each packet's RTP header, removes
// the SRTP protection, depacketises H.264, AV1 or Opus and hands the units to VideoRender
// (PushFrame) and AudioRender (PushPacket). Before the loop the pipelines are told the mode,
// Buffering is reported and the pipelines are started; after it the pipelines are stopped
// (live) or the playback window is advanced (playback), and Stopped is reported.
//
// Ownership: one MediaReception per reception, made by the network thread; it owns the frame
// buffer (8192 bytes) and the rebuilt packet (16396 bytes), freed when it goes, and borrows the
// session's ReceptionBuffers. Units pushed to a pipeline belong to the pipeline.
// Thread: the network thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/session_mode.h"
#include "stream/audio_depacketizer.h"
#include "stream/av1_depacketizer.h"
#include "stream/h264_depacketizer.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/srtp_unprotect_step.h"
#include "stream/unit_assembly.h"
#include "stream/unit_sink.h"

namespace quorix::stream {

class PullStream;

// Why the frame loop ended; for tests and diagnostics.
enum class ReceptionEnd {
  kStopped,            // teardown or the running flag cleared
  kConnectionClosed,   // the peer closed, a socket error, a silent peer or a Close
  kBadFrameHeader,     // wrong first byte, a channel above 1, or a length of 0 or above 8192
  kUnprotectFailed,    // libsrtp refused a run of packets of one media (UnprotectFailureRun)
  kUnsupportedPacket,  // a packetisation this receiver does not take
  kNoMemory,           // a reception buffer could not be allocated
  kNoMedia,            // an announced stream brought nothing playable within kNoMediaBoundMs
};

// The assembly buffers of the two video depacketisers (2 MiB each), which the session keeps from
// one reception to the next while it runs (a recording's windows, a live session's
// reconnections) and lets go when it idles. Made and freed at every reception, blocks of this
// size come back from the heap instead of fresh mappings, and the resident peak grows with them.
// Each reception starts with nothing in progress in either. Network thread only.
struct ReceptionBuffers {
  bool ok() const { return h264.ok() && av1.ok(); }

  UnitAssembly h264;
  UnitAssembly av1;
};

class MediaReception final : private VideoUnitSink, private AudioUnitSink {
 public:
  // Every stream the description announced (and made ready) must hand its first unit to its
  // pipeline within this time after reception starts, which follows the description at once;
  // otherwise the session ends and is tried again. Twice the silent-peer limit of the transport:
  // a connection that keeps bringing bytes, but nothing playable, cannot hold the player.
  static constexpr double kNoMediaBoundSeconds = 4.0;

  // `buffers` borrowed for the reception's length.
  MediaReception(PullStream& stream, ReceptionBuffers& buffers);
  MediaReception(const MediaReception&) = delete;
  MediaReception& operator=(const MediaReception&) = delete;

  // Start, frame loop and end of reception; returns when all three have run.
  ReceptionEnd Run();

  // Playback: whether this reception completed its window and moved the window on.
  bool advanced_window() const { return advanced_window_; }
  // Whether every announced stream brought a unit (the session played, or could have).
  bool media_arrived() const { return media_arrived_; }
  // Whole seconds of sound this reception received: the span of the audio packets' RTP clock.
  std::int64_t audio_seconds_received() const;
  // Playback: whether a seek replaced the window while this reception ran.
  bool window_superseded() const { return window_superseded_; }

 private:
  void Start();
  ReceptionEnd Loop();
  void End(ReceptionEnd end);
  // Playback: whether the window is complete (see End).
  bool WindowComplete(ReceptionEnd end) const;
  // One frame of `length` bytes in frame_ on `channel`. Returns false with *end set when the
  // loop must end.
  bool HandleFrame(std::uint8_t channel, std::size_t length, ReceptionEnd* end);

  // VideoUnitSink / AudioUnitSink: the pipelines behind the depacketisers.
  bool key_frame_seen() const override;
  void set_key_frame_seen() override;
  void ReplaceSequenceHeader(std::span<const std::uint8_t> header) override;
  void PushUnit(video::MediaFramePtr frame) override;

  PullStream& stream_;
  std::unique_ptr<std::uint8_t[]> frame_;
  RtpPacketRebuilder rebuilder_;
  H264Depacketizer h264_;
  Av1Depacketizer av1_;
  AudioDepacketizer audio_;
  std::uint64_t window_generation_ = 0;
  SessionMode mode_ = kSessionModeLive;  // the session mode reception started in
  // Units handed to each pipeline during this reception.
  std::int64_t video_units_ = 0;
  std::int64_t audio_units_ = 0;
  bool expect_audio_ = false;
  bool expect_video_ = false;
  bool media_arrived_ = false;
  double started_at_s_ = 0;  // monotonic seconds
  bool audio_seen_ = false;
  std::uint32_t first_audio_timestamp_ = 0;  // kAudioClockHz ticks
  std::uint32_t last_audio_timestamp_ = 0;
  UnprotectFailureRun video_refusals_;
  UnprotectFailureRun audio_refusals_;
  std::int64_t media_bytes_ = 0;  // media frame bytes of this reception
  int frames_since_lead_check_ = 0;
  bool advanced_window_ = false;
  bool window_superseded_ = false;
  // The depacketisers' filter: units that cannot be decoded without an earlier key frame are held
  // back until one arrives. Every reception follows a fresh connect, so it starts clear.
  bool key_frame_seen_ = false;
};

}  // namespace quorix::stream
