// Enumerations shared by the decoder front, its back-ends, the presentation thread and the
// player's decoder choice, plus the plane geometry of the picture hand-off. The integer values
// are fixed: other components store and compare them.
#pragma once

#include <cstdint>

namespace quorix::video {

// Which back-end decodes. Any value outside the named ones (None included) means that no decoder
// is chosen. OpenH264 and Dav1d are the software decoders; the others run on a GPU.
enum class DecoderKind : std::int32_t {
  None = 0,
  AMF = 1,
  MFX = 2,
  NVDEC = 3,
  OpenH264 = 6,
  Dav1d = 7,  // AV1 on the CPU (dav1d)
};

// Which codec the back-end decodes. Any other value means that no codec is set.
enum class VideoCodecType : std::int32_t {
  None = 0,
  H264 = 1,
  AV1 = 3,
};

// Layout of a decoded 4:2:0 picture in memory.
enum class PixelFormat : std::int32_t {
  NV12 = 1,  // luma plane plus one interleaved Cb/Cr plane
  I420 = 2,  // luma plane plus separate Cb and Cr planes
};

// Plane geometry of the hand-off (all values in bytes or rows of 8-bit samples).
//
// A 4:2:0 picture of odd width or height still has a chroma sample for its last column and row,
// so chroma sizes round up. H.264 4:2:0 crop units keep its pictures even-sized; AV1 pictures may
// be odd. For an even picture these reduce to the plain halves.
//
// NV12: both planes share one row pitch, Nv12Pitch(width): the width rounded up to even, which is
// `width` itself for every even picture. Luma has `height` rows, chroma Nv12ChromaRows(height)
// rows of Nv12Pitch(width) bytes (ChromaWidth(width) Cb/Cr pairs). The planes carry no pitch of
// their own: a back-end whose hardware pitch is larger repacks to this one.
//
// I420: luma has `height` rows of `width` bytes at `y_stride`; Cb and Cr each have
// ChromaRows(height) rows of ChromaWidth(width) bytes at `uv_stride`.
constexpr std::int32_t ChromaWidth(std::int32_t width) { return (width + 1) / 2; }
constexpr std::int32_t ChromaRows(std::int32_t height) { return (height + 1) / 2; }
constexpr std::int32_t Nv12Pitch(std::int32_t width) { return ChromaWidth(width) * 2; }
constexpr std::int32_t Nv12ChromaRows(std::int32_t height) { return ChromaRows(height); }

}  // namespace quorix::video
