// The encoded-unit record the reception thread hands to the pipelines, in the layout the whole
// player shares (kind, data, size, RTP timestamp, play time, arrival time, AV1/H.264 unit types).
// The audio pipeline keeps its own copy of the declaration until the shared one from the video
// decoding folder is available; the fields, types and order are the same, so the two are meant to
// be one type.
//
// Ownership: the record and its `data` block are allocated with the C runtime (malloc/calloc) and
// zero-initialised before they are filled; whoever the record is pushed to frees both with
// ReleaseMediaFrame.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace quorix::audio {

struct MediaFrame {
  std::int32_t kind = 0;           // 1 audio packet, 2 video access unit
  std::uint8_t* data = nullptr;    // owned, malloc'd; for audio: the RTP payload (one Opus packet)
  std::int32_t size = 0;           // bytes in data
  std::uint32_t rtp_timestamp = 0; // 48 kHz for audio, 90 kHz for video
  std::int64_t play_time = 0;      // playback audio: position on the recording, 48 kHz units
  double arrival_time = 0.0;       // live audio: seconds since the session's first packet
  std::uint8_t obu_type = 0;       // AV1 only
  std::uint8_t nal_type = 0;       // H.264 only
};

// Frees the data block and the record (both may be null).
inline void ReleaseMediaFrame(MediaFrame* frame) {
  if (frame == nullptr) return;
  std::free(frame->data);
  std::free(frame);
}

}  // namespace quorix::audio
