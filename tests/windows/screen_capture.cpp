#include "screen_capture.h"

#include <fstream>

namespace quorix::wine {

ScreenPicture CaptureClientArea(HWND window) {
  ScreenPicture picture;
  RECT client{};
  if (window == nullptr || !GetClientRect(window, &client)) return picture;
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const int width = client.right - client.left;
  const int height = client.bottom - client.top;
  if (width <= 0 || height <= 0) return picture;

  // The screen DC, not the window's: GDI's view of a window is its own drawing surface, which
  // knows nothing of what Direct3D presented; the screen is what the display shows.
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return picture;
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory != nullptr && bitmap != nullptr && bits != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY)) {
      GdiFlush();
      const auto* source = static_cast<const std::uint32_t*>(bits);
      picture.width = width;
      picture.height = height;
      picture.pixels.assign(source, source + static_cast<std::size_t>(width) * height);
      for (std::uint32_t& p : picture.pixels) p &= 0x00FFFFFFu;
    }
    SelectObject(memory, previous);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return picture;
}

double Luma(std::uint32_t rgb) {
  const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return 0.299 * r + 0.587 * g + 0.114 * b;
}

bool WriteBmp(const std::string& path, const ScreenPicture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  const std::uint32_t row = (static_cast<std::uint32_t>(picture.width) * 3 + 3) & ~3u;
  const std::uint32_t image = row * static_cast<std::uint32_t>(picture.height);
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  auto u16 = [&](std::uint16_t v) { out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out.put('B').put('M');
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
