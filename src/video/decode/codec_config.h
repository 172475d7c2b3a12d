// Out-of-band codec configuration with which a back-end is opened. The bytes are borrowed: they
// belong to the session (its 256-byte parameter-set and sequence-header buffers) and stay valid
// while a back-end is open. The pair a codec does not use is null/0.
#pragma once

#include <cstdint>

namespace quorix::video {

struct CodecConfig {
  // AV1: the sequence header OBU, as measured by MeasureAv1SequenceHeader.
  const std::uint8_t* av1_sequence_header = nullptr;
  std::uint64_t av1_sequence_header_size = 0;  // bytes
  // H.264: 00 00 00 01 followed by the SPS NAL unit; the size counts the start code. Only the
  // low 32 bits of the sizes are meaningful.
  const std::uint8_t* sps = nullptr;
  std::uint64_t sps_size = 0;
  // H.264: the PPS in the same form.
  const std::uint8_t* pps = nullptr;
  std::uint64_t pps_size = 0;
};

}  // namespace quorix::video
