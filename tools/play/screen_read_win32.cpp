/*
 * Copies the screen rectangle under a window's client area into a 24-bit bitmap and returns its
 * bytes. A failure gives an empty vector, possibly with the output sizes already set.
 */
#include "screen_read_win32.h"

namespace quorix::play {

std::vector<std::uint8_t> ReadScreenUnderClientArea(HWND window, int* width, int* height,
                                                    int* stride) {
  std::vector<std::uint8_t> pixels;
  RECT client{};
  if (window == nullptr || !GetClientRect(window, &client)) return pixels;
  POINT origin{0, 0};
  // BitBlt reads from the screen DC, so the client area's corner is needed in screen coordinates.
  ClientToScreen(window, &origin);
  *width = client.right - client.left;
  *height = client.bottom - client.top;
  if (*width <= 0 || *height <= 0) return pixels;
  *stride = (*width * 3 + 3) & ~3;

  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return pixels;
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = *width;
  info.bmiHeader.biHeight = -*height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (memory != nullptr && bitmap != nullptr && bits != nullptr) {
    HGDIOBJ previous = SelectObject(memory, bitmap);
    if (BitBlt(memory, 0, 0, *width, *height, screen, origin.x, origin.y, SRCCOPY)) {
      // GDI may batch drawing calls; flushing completes the copy before the bitmap's memory is
      // read directly.
      GdiFlush();
      const auto* source = static_cast<const std::uint8_t*>(bits);
      // Row padding is kept: a width of 5 has 15 pixel bytes and a stride of 16.
      pixels.assign(source, source + static_cast<std::size_t>(*stride) * *height);
    }
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    SelectObject(memory, previous);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  if (memory != nullptr) DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

}  // namespace quorix::play
