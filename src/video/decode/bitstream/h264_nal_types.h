// H.264 NAL unit types as the receiver and the decoders tell them apart: the low five bits of a
// NAL unit's header byte. Also the packet types of the H.264 RTP payload format, which share
// that field in the first payload byte.
#pragma once

#include <cstdint>

namespace quorix::video {

inline constexpr std::uint8_t kH264NalTypeMask = 0x1F;

inline constexpr std::uint8_t kH264NalNonIdrSlice = 1;  // a picture that refers to earlier ones
inline constexpr std::uint8_t kH264NalIdrSlice = 5;     // a picture that starts a sequence
inline constexpr std::uint8_t kH264NalSps = 7;          // sequence parameter set
inline constexpr std::uint8_t kH264NalPps = 8;          // picture parameter set

// RTP packets: 1 to 23 carry one whole NAL unit of that type; 28 a fragment of one (FU-A).
inline constexpr std::uint8_t kH264LastSingleNalType = 23;
inline constexpr std::uint8_t kH264FuA = 28;

constexpr std::uint8_t H264NalType(std::uint8_t header) { return header & kH264NalTypeMask; }

}  // namespace quorix::video
