// Picture distance for the tests that check what was drawn or decoded against a reference
// decode (ffmpeg's), on Linux and under Wine alike. Pictures are 8-bit buffers of one layout.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorix::test {

// PSNR in dB of two equally sized 8-bit buffers; 99 when identical.
inline double Psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t size) {
  double sum = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(size)));
}

struct FrameMatch {
  std::size_t index = 0;  // the nearest frame
  double psnr = 0;        // its PSNR in dB; 0 when there are no frames
};

// The frame among `count` frames of `frame_bytes` each, laid end to end in `frames`, that
// `picture` (frame_bytes long) is nearest to by PSNR; the first of equals.
inline FrameMatch NearestFrame(const std::uint8_t* picture, const std::uint8_t* frames,
                               std::size_t frame_bytes, std::size_t count) {
  FrameMatch best;
  for (std::size_t i = 0; i < count; ++i) {
    const double p = Psnr(picture, frames + i * frame_bytes, frame_bytes);
    if (p > best.psnr) best = {i, p};
  }
  return best;
}

}  // namespace quorix::test
