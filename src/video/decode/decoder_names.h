// The decoder names an application may choose (the ids of the codec list) and the back-end kind
// and codec each one selects. Used by Play on the application's thread; pure lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "video/decode/decoder_types.h"

namespace quorix::video {

struct DecoderName {
  const char* name;
  DecoderKind kind;
  VideoCodecType codec;
};

struct DecoderChoice {
  DecoderKind kind = DecoderKind::None;
  VideoCodecType codec = VideoCodecType::None;
};

// Longest name field an application hands over (bytes, terminator included).
inline constexpr std::size_t kDecoderNameCapacity = 256;

// Every name: "MFX_AV1", "MFX_H264", "AMF_AV1", "AMF_H264", "NVDEC_AV1", "NVDEC_H264",
// "OpenH264", "DAV1D_AV1". The software AV1 name is accepted in every build; a build without
// its back-end then opens no decoder for it (as for a GPU whose runtime is missing).
std::span<const DecoderName> DecoderNames();

// Exact, case-sensitive match of `name` (zero-terminated; at most kDecoderNameCapacity bytes are
// looked at, so an unterminated field is safe). Null, unknown or over-long names give
// DecoderKind::None and VideoCodecType::None.
DecoderChoice ChooseDecoder(const char* name);

}  // namespace quorix::video
