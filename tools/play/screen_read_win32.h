// The pixels the screen shows under a window's client area, read through GDI from the screen DC.
// A window that Direct3D presents into has a GDI surface that knows nothing of the picture; the
// screen (under Wine: the X server's root window) is what the display shows. Parts of the window
// that are covered or off screen come back as whatever covers them. Shared by quorix-play's
// Windows snapshot and the Wine tests that look at a window.
//
// Threads: any; each call stands alone.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

namespace quorix::play {

// 24-bit BGR rows of `*stride` bytes (a multiple of 4), top row first, with the client area's
// size in `*width` and `*height` (pixels); empty when GDI cannot read them.
std::vector<std::uint8_t> ReadScreenUnderClientArea(HWND window, int* width, int* height,
                                                    int* stride);

}  // namespace quorix::play
