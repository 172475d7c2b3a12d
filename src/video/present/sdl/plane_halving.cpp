#include "video/present/sdl/plane_halving.h"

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

void HalvePlane(const std::uint8_t* source, std::int32_t source_pitch, std::int32_t width,
                std::int32_t height, std::uint8_t* destination) {
  const std::int32_t out_width = width / 2;
  for (std::int32_t y = 0; y < height / 2; ++y) {
    const std::uint8_t* top = source + static_cast<std::ptrdiff_t>(2 * y) * source_pitch;
    const std::uint8_t* bottom = top + source_pitch;
    std::uint8_t* out = destination + static_cast<std::ptrdiff_t>(y) * out_width;
    for (std::int32_t x = 0; x < out_width; ++x) {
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
