// Picture distance for the end-to-end tests, on Linux and under Wine alike.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace quorix::e2e {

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

}  // namespace quorix::e2e
