/*
 * Turns the screen pixels under a window into a picture that tests can compare, weighs a pixel's
 * brightness, and stores a picture as an uncompressed 24-bit BMP. Capture unpacks three-byte
 * pixels into one 32-bit value each, with no gaps between rows. The BMP writer goes the other way,
 * reading through the picture's at().
 */
#include "screen_capture.h"

#include <fstream>

#include "screen_read_win32.h"

namespace quorix::wine {

ScreenPicture CaptureClientArea(HWND window) {
  ScreenPicture picture;
  int width = 0, height = 0, stride = 0;
  const std::vector<std::uint8_t> bgr =
      play::ReadScreenUnderClientArea(window, &width, &height, &stride);
  // A failed read gives back the default 0x0 picture, which WriteBmp refuses.
  if (bgr.empty()) return picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Rows lie stride bytes apart, which need not equal width * 3, so each row's start is computed
    // afresh.
    const std::uint8_t* p = bgr.data() + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 3) {
      picture.pixels.push_back(static_cast<std::uint32_t>(p[2]) << 16 |
                               static_cast<std::uint32_t>(p[1]) << 8 | p[0]);
    }
  }
  return picture;
}

double Luma(std::uint32_t rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

bool WriteBmp(const std::string& path, const ScreenPicture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3 gives
  // 16.
  const std::uint32_t row = (static_cast<std::uint32_t>(picture.width) * 3 + 3) & ~3u;
  const std::uint32_t image = row * static_cast<std::uint32_t>(picture.height);
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  auto u16 = [&](std::uint16_t v) {
    out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.put('B').put('M');
  // Pixels begin after 54 bytes: a 14-byte file header and a 40-byte info header.
  u32(54 + image);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(picture.width));
  u32(static_cast<std::uint32_t>(picture.height));  // positive: bottom row first
  u16(1);
  u16(24);
  u32(0);
  u32(image);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  std::vector<char> line(row, 0);
  for (int y = picture.height - 1; y >= 0; --y) {
    for (int x = 0; x < picture.width; ++x) {
      const std::uint32_t p = picture.at(x, y);
      line[static_cast<std::size_t>(x) * 3] = static_cast<char>(p & 0xFF);
      line[static_cast<std::size_t>(x) * 3 + 1] = static_cast<char>((p >> 8) & 0xFF);
      line[static_cast<std::size_t>(x) * 3 + 2] = static_cast<char>((p >> 16) & 0xFF);
    }
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  return static_cast<bool>(out);
}

}  // namespace quorix::wine
