// Where the depacketisers deliver complete units, as MediaFrame records (one heap record per
// H.264 NAL unit behind its 4-byte start code, AV1 OBU, or Opus packet), and what a
// depacketiser reports for each packet.
#pragma once

#include <cstdint>
#include <span>

#include "video/decode/media_frame.h"

namespace quorix::stream {

// Video units. Every call comes from the network thread during reception; the sink owns each
// frame it is given.
class VideoUnitSink {
 public:
  virtual ~VideoUnitSink() = default;
  // The pipeline's key-frame-seen flag: clear after each connect, so that units that cannot be
  // decoded without an earlier key frame are held back.
  virtual bool key_frame_seen() const = 0;
  virtual void set_key_frame_seen() = 0;
  // AV1: a new sequence header (1 to 256 bytes, borrowed for the call). The sink stores it and
  // reopens its decoder with it before the unit that carries it arrives.
  virtual void ReplaceSequenceHeader(std::span<const std::uint8_t> header) = 0;
  virtual void PushUnit(video::MediaFramePtr frame) = 0;
};

// Audio packets (network thread; the sink owns each frame).
class AudioUnitSink {
 public:
  virtual ~AudioUnitSink() = default;
  virtual void PushUnit(video::MediaFramePtr frame) = 0;
};

// Outcome of handing one packet's payload to a depacketiser.
enum class DepacketizeStatus {
  kAccepted,      // consumed; a unit may or may not have been passed on
  kDropped,       // malformed but survivable: the packet is ignored and any partial unit is lost
  kEndReception,  // a packetisation this receiver does not take: the frame loop must end
};

// A new frame of `kind` holding a copy of `bytes`, with its RTP timestamp. Null when the unit is
// empty or larger than a frame can describe, or memory is short: the caller drops the unit and
// reception goes on.
inline video::MediaFramePtr MakeUnitFrame(std::int32_t kind, std::span<const std::uint8_t> bytes,
                                          std::uint32_t rtp_timestamp) {
  if (bytes.empty() || bytes.size() > 0x7FFFFFFFu) return nullptr;
  video::MediaFramePtr frame =
      video::CreateMediaFrame(kind, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  if (frame) frame->rtp_timestamp = rtp_timestamp;
  return frame;
}

}  // namespace quorix::stream
