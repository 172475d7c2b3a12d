// What a Windows program's window shows on screen, as quorix-play's snapshot reads it (GDI from
// the screen; under Wine the X server's root window, which on Xvfb holds every window's pixels,
// including what Direct3D drew), as 0x00RRGGBB pixels for the tests to compare, and a BMP writer
// to keep such a picture for a person to look at.
//
// Threads: any; each call stands alone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorix::wine {

struct ScreenPicture {
  int width = 0;                      // pixels
  int height = 0;                     // pixels
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, top row first
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The screen pixels under `window`'s client area; empty when GDI cannot read them.
ScreenPicture CaptureClientArea(HWND window);

// Luma (0..255, BT.601 weights) of a 0x00RRGGBB pixel.
double Luma(std::uint32_t rgb);

// Writes a 24-bit bottom-up BMP; false when the file cannot be written.
bool WriteBmp(const std::string& path, const ScreenPicture& picture);

}  // namespace quorix::wine
