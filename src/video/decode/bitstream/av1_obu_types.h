// AV1 OBU types as the receiver and the decoders tell them apart: bits 6 to 3 of an OBU's
// header byte.
#pragma once

#include <cstdint>

namespace quorix::video {

inline constexpr std::uint8_t kAv1ObuSequenceHeader = 1;  // opens a decoder; starts a key unit

constexpr std::uint8_t Av1ObuType(std::uint8_t header) {
  return static_cast<std::uint8_t>((header >> 3) & 0x0F);
}

}  // namespace quorix::video
