// A clip: the media one stream or recording is made of, read once from elementary-stream files
// (H.264 Annex B or an AV1 OBU stream for video, Opus packets for audio) and shared read-only by
// every connection that plays it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "opus_packet_reader.h"

namespace quorix::service {

enum class VideoCodec { kNone, kH264, kAv1 };

struct Clip {
  VideoCodec codec = VideoCodec::kNone;
  // Access units (H.264 NAL units without start codes) or temporal units (whole OBUs).
  std::vector<std::vector<Bytes>> video;
  std::uint32_t frame_ticks = 3600;  // 90 kHz ticks per video unit (25 frames per second)
  std::vector<OpusPacket> audio;
  std::vector<std::uint64_t> audio_starts;  // 48 kHz sample offset of each audio packet
  Bytes sps, pps;                           // H.264: the first parameter sets of the clip
  // Per video unit: a decoder can start there (H.264: it holds an IDR slice; AV1: a sequence
  // header).
  std::vector<bool> starts_decoding;

  // Loop period, 90 kHz ticks: the video's length, or the audio's when there is no video.
  // Audio packets that start after the period are not played; a shorter audio track leaves a
  // gap until the next loop, so sound and picture never drift apart over many loops.
  std::uint64_t period_ticks = 0;

  bool has_video() const { return codec != VideoCodec::kNone && !video.empty(); }
  bool has_audio() const { return !audio.empty(); }

  // The position (90 kHz ticks) of the last video unit at or before `ticks` where a decoder can
  // start, so a joining viewer gets a picture at once; `ticks` itself without video or without
  // such a unit.
  std::uint64_t DecodableStartAtOrBefore(std::uint64_t ticks) const;
};

// Reads the files: video by extension (.h264/.264 Annex B, .obu AV1), audio in either Opus form.
// Either path may be empty, not both. Null with `*error` set on failure.
std::shared_ptr<const Clip> LoadClip(const std::string& video_path, const std::string& audio_path,
                                     double frames_per_second, std::string* error);

// The same from bytes already in memory (tests, the built-in demo).
std::shared_ptr<const Clip> MakeClip(VideoCodec codec, const Bytes& video_stream,
                                     const Bytes& audio_file, double frames_per_second,
                                     std::string* error);

}  // namespace quorix::service
