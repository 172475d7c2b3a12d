// Picture size from an H.264 sequence parameter set, without a decoder. Used to size decoders
// and plane buffers before the first picture; reads only up to vui_parameters_present_flag.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/decode/bitstream/bit_reader.h"

namespace quorix::video {

// Largest picture side ReadSpsSize accepts, in pixels. Beyond every H.264 level; a larger value
// can only come from a corrupt parameter set and would size buffers absurdly.
inline constexpr std::int32_t kMaxSpsPictureSide = 16384;

// Reads seq_parameter_set_data() from `reader`, positioned at profile_idc (the byte after the NAL
// header), and stores the cropped 4:2:0 picture width and height in pixels (either pointer may
// be null). Returns true with both sizes when the syntax up to vui_parameters_present_flag lay
// within the buffer and gives a picture of 1 to kMaxSpsPictureSide pixels each way. Otherwise
// (a parameter set that ends early, an out-of-range count, a crop that swallows the picture)
// stores 0 in both and returns false, so 0 always means "no usable size".
bool ReadSpsSize(BitReader& reader, std::int32_t* width, std::int32_t* height);

// Copies the NAL payload `in` (n bytes) to `out` without its emulation-prevention bytes (the 03
// of every 00 00 03). Writes at most `capacity` bytes and returns the count written; input that
// does not fit is cut off.
std::size_t RemoveEmulationPrevention(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                      std::size_t capacity);

// Convenience for an SPS as the session holds it: an optional 00 00 01 / 00 00 00 01 start code,
// the NAL header byte (type 7), the escaped payload. Returns false, with 0 stored in both sizes,
// when the bytes are not an SPS or give no usable size. Reads at most `size` bytes.
bool ReadSpsSizeFromNal(const std::uint8_t* nal, std::size_t size, std::int32_t* width,
                        std::int32_t* height);

}  // namespace quorix::video
