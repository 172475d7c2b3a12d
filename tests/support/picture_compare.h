// Picture distance for the tests that check what was drawn or decoded against a reference
// decode (ffmpeg's), on Linux and under Wine alike. Pictures are 8-bit buffers of one layout.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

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

// How far drawn pixels are from what a reference decode says they should be, per channel in
// 8-bit steps.
struct PixelDifference {
  double mean = 0;
  int max = 0;
};

// A drawn picture (0xAARRGGBB, `shown_width` x `height`, rows `shown_width` apart) against the
// left part of a reference picture (packed I420, `width` x `height`) converted with limited-range
// BT.601: what a renderer that neither scales nor crops must show.
inline PixelDifference CompareToI420(const std::vector<std::uint32_t>& argb,
                                     const std::uint8_t* i420, int width, int height,
                                     int shown_width) {
  const std::uint8_t* y_plane = i420;
  const std::uint8_t* u_plane = i420 + width * height;
  const std::uint8_t* v_plane = u_plane + (width / 2) * (height / 2);
  PixelDifference d;
  long total = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < shown_width; ++x) {
      const double luma = 1.164 * (y_plane[y * width + x] - 16);
      const double u = u_plane[(y / 2) * (width / 2) + x / 2] - 128.0;
      const double v = v_plane[(y / 2) * (width / 2) + x / 2] - 128.0;
      const double want[3] = {luma + 1.596 * v, luma - 0.392 * u - 0.813 * v, luma + 2.017 * u};
      const std::uint32_t p = argb[static_cast<std::size_t>(y * shown_width + x)];
      const int got[3] = {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                          static_cast<int>(p & 0xFF)};
      for (int c = 0; c < 3; ++c) {
        const int expected =
            static_cast<int>(std::lround(std::fmin(255.0, std::fmax(0.0, want[c]))));
        const int diff = std::abs(got[c] - expected);
        total += diff;
        d.max = std::max(d.max, diff);
      }
    }
  }
  d.mean = static_cast<double>(total) / (shown_width * height * 3);
  return d;
}

}  // namespace quorix::test
