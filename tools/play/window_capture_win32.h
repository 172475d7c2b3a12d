// The picture shown in quorix-play's Win32 window, for --snapshot on Windows. The library draws
// into the window with Direct3D 11 from its presentation thread, so the window's own GDI surface
// knows nothing of the picture; the screen does. The pixels under the client area are read from
// the screen DC and encoded as PNG with the Windows Imaging Component, the platform's own
// encoder. Parts of the window that are covered or off screen come back as whatever covers them.
//
// Threads: the thread that owns the window (quorix-play's main thread).
#pragma once

#include <windows.h>

#include <string>

namespace quorix::play {

// Writes what the screen shows of `window`'s client area as an RGB PNG. false with `error` set
// when the screen cannot be read, the file cannot be written, or the area shows one colour only
// (the background: no picture is drawn at the moment).
bool SaveWindowPicture(HWND window, const std::string& png_path, std::string* error);

}  // namespace quorix::play
