// One encoded unit on its way from the media reception to a pipeline: a video access unit or an
// audio packet. The reception thread creates it and pushes it; from then on the pipeline it was
// pushed to owns record and bytes (std::unique_ptr on both, so dropping, showing and draining all
// release it the same way).
#pragma once

#include <cstdint>
#include <memory>

namespace quorix::video {

struct MediaFrame {
  static constexpr std::int32_t kAudio = 1;  // an Opus packet (RTP payload)
  static constexpr std::int32_t kVideo = 2;  // an H.264 NAL unit or an AV1 temporal unit

  std::int32_t kind = 0;
  // The encoded bytes, owned by the record. H.264: exactly one NAL unit behind the 4-byte start
  // code 00 00 00 01 (every back-end relies on it). AV1: the OBUs of one temporal unit, no start
  // codes. Audio: the RTP payload.
  std::unique_ptr<std::uint8_t[]> data;
  std::int32_t size = 0;            // bytes in data
  std::uint32_t rtp_timestamp = 0;  // 90 kHz for video, 48 kHz for audio
  std::int64_t play_time = 0;       // written by the pipeline's queue
  double arrival_time = 0.0;        // seconds; live audio only, written by the audio pipeline
  std::uint8_t obu_type = 0;        // AV1: obu_type of the first OBU (bits 6..3 of byte 0)
  std::uint8_t nal_type = 0;        // H.264: nal_unit_type (low five bits of the NAL header)
};

using MediaFramePtr = std::unique_ptr<MediaFrame>;

// Makes a zero-initialised record of `kind` holding a copy of `size` bytes from `bytes` (bytes
// may be null only when size is 0). Returns null when size is negative, bytes is null with a
// positive size, or memory is short; nothing is thrown.
MediaFramePtr CreateMediaFrame(std::int32_t kind, const std::uint8_t* bytes, std::int32_t size);

}  // namespace quorix::video
