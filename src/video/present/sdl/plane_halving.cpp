#include "video/present/sdl/plane_halving.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorix::video {

int HalvingsFor(std::int32_t picture_width, std::int32_t picture_height, std::int32_t drawn_width,
                std::int32_t drawn_height, int limit) {
  if (drawn_width <= 0 || drawn_height <= 0) return 0;
  int halvings = 0;
  std::int32_t w = picture_width, h = picture_height;
  while (halvings < limit && w % 4 == 0 && h % 4 == 0 && w > 0 && h > 0 && w / 2 >= drawn_width &&
         h / 2 >= drawn_height) {
    w /= 2;
    h /= 2;
    ++halvings;
  }
  return halvings;
}

namespace {

#if defined(__SSE2__)
// 16 output samples from 32 bytes of each of the two rows: the same rounded mean as the scalar
// loop, in 16-bit lanes (four bytes and the rounding add up to at most 1022).
inline void HalveSixteen(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out) {
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  const __m128i two = _mm_set1_epi16(2);
  __m128i halves[2];
  for (int i = 0; i < 2; ++i) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 16 * i));
    // Even bytes (the left sample of each pair) and odd bytes (the right), widened.
    const __m128i sum =
        _mm_add_epi16(_mm_add_epi16(_mm_and_si128(t, low_bytes), _mm_srli_epi16(t, 8)),
                      _mm_add_epi16(_mm_and_si128(b, low_bytes), _mm_srli_epi16(b, 8)));
    halves[i] = _mm_srli_epi16(_mm_add_epi16(sum, two), 2);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(halves[0], halves[1]));
}
#endif

}  // namespace

void HalvePlane(const std::uint8_t* source, std::int32_t source_pitch, std::int32_t width,
                std::int32_t height, std::uint8_t* destination) {
  const std::int32_t out_width = width / 2;
  for (std::int32_t y = 0; y < height / 2; ++y) {
    const std::uint8_t* top = source + static_cast<std::ptrdiff_t>(2 * y) * source_pitch;
    const std::uint8_t* bottom = top + source_pitch;
    std::uint8_t* out = destination + static_cast<std::ptrdiff_t>(y) * out_width;
    std::int32_t x = 0;
#if defined(__SSE2__)
    // A wall halves every picture of every player; the scalar loop below takes the row's rest.
    for (; x + 16 <= out_width; x += 16) HalveSixteen(top + 2 * x, bottom + 2 * x, out + x);
#endif
    for (; x < out_width; ++x) {
      const unsigned sum = top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1];
      out[x] = static_cast<std::uint8_t>((sum + 2) >> 2);
    }
  }
}

void HalveInterleavedPlane(const std::uint8_t* source, std::int32_t source_pitch,
                           std::int32_t pairs, std::int32_t height, std::uint8_t* destination) {
  const std::int32_t out_pairs = pairs / 2;
  for (std::int32_t y = 0; y < height / 2; ++y) {
    const std::uint8_t* top = source + static_cast<std::ptrdiff_t>(2 * y) * source_pitch;
    const std::uint8_t* bottom = top + source_pitch;
    std::uint8_t* out = destination + static_cast<std::ptrdiff_t>(y) * out_pairs * 2;
    for (std::int32_t x = 0; x < out_pairs; ++x) {
      for (int c = 0; c < 2; ++c) {
        const unsigned sum =
            top[4 * x + c] + top[4 * x + 2 + c] + bottom[4 * x + c] + bottom[4 * x + 2 + c];
        out[2 * x + c] = static_cast<std::uint8_t>((sum + 2) >> 2);
      }
    }
  }
}

}  // namespace quorix::video
