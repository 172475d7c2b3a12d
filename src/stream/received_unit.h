// What media reception hands on: one encoded unit (an H.264 NAL unit behind a 4-byte start code,
// an AV1 OBU, or an Opus packet) and the sinks that take units from the depacketisers. The fields
// are the ones reception fills in the pipelines' frame record, so the wiring into the pipelines
// copies them one for one.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace quorix::stream {

inline constexpr std::int32_t kUnitKindAudio = 1;
inline constexpr std::int32_t kUnitKindVideo = 2;

struct ReceivedUnit {
  std::int32_t kind = 0;                   // kUnitKindAudio or kUnitKindVideo
  std::unique_ptr<std::uint8_t[]> data;    // owned; `size` bytes
  std::int32_t size = 0;                   // bytes, above 0
  std::uint32_t rtp_timestamp = 0;         // 90 kHz for video, 48 kHz for audio
  std::uint8_t obu_type = 0;               // AV1: 4-bit obu_type of data byte 0; else 0
  std::uint8_t nal_type = 0;               // H.264: nal_unit_type of data byte 4; else 0
};

// Copies `bytes` into a new heap unit. Null when memory is short: the caller drops the unit and
// reception goes on.
std::unique_ptr<ReceivedUnit> MakeReceivedUnit(std::int32_t kind, std::span<const std::uint8_t> bytes,
                                               std::uint32_t rtp_timestamp);

// Where the video depacketisers deliver. Every call comes from the network thread during
// reception; the sink owns each unit it is given.
class VideoUnitSink {
 public:
  virtual ~VideoUnitSink() = default;
  // The pipeline's key-frame-seen flag: clear after each connect, so that units that cannot be
  // decoded without an earlier key frame are held back.
  virtual bool key_frame_seen() const = 0;
  virtual void set_key_frame_seen() = 0;
  // AV1: a new sequence header (at most kSequenceHeaderCapacity bytes, borrowed for the call).
  // The sink stores it and reopens its decoder with it before the unit that carries it arrives.
  virtual void ReplaceSequenceHeader(std::span<const std::uint8_t> header) = 0;
  virtual void PushUnit(std::unique_ptr<ReceivedUnit> unit) = 0;
};

// Where audio packets go (network thread; the sink owns each unit).
class AudioUnitSink {
 public:
  virtual ~AudioUnitSink() = default;
  virtual void PushUnit(std::unique_ptr<ReceivedUnit> unit) = 0;
};

// Outcome of handing one packet's payload to a depacketiser.
enum class DepacketizeStatus {
  kAccepted,       // consumed; a unit may or may not have been passed on
  kDropped,        // malformed but survivable: the packet is ignored and any partial unit is lost
  kEndReception,   // a packetisation this receiver does not take: the frame loop must end
};

}  // namespace quorix::stream
