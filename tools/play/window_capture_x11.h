// The picture shown in an X11 window, for --snapshot with --window. The library draws from its
// presentation thread with its own SDL renderer on our window, so nothing may read the renderer
// or SDL's window surface from here. Instead the pixels are asked from the X server over a
// connection of our own: with SDL's software renderer every present is one complete image put
// to the window and synced, and the server answers XGetImage between whole requests, so the
// answer is always one whole frame. Parts of the window that are covered or off screen come back
// undefined (the server keeps no backing store for them).
//
// Threads: the owner's thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace quorix::play {

class WindowCaptureX11 {
 public:
  // Remembers the X11 window behind `window`; false when SDL does not run on X11. Call it again
  // right before Save: SDL may replace the X11 window behind the same SDL_Window when the library
  // creates its renderer on it.
  bool Attach(SDL_Window* window);
  // Grabs the window's current picture as RGB24 and writes it as a PNG. false with `error` set
  // when the server refuses, or when the window shows one colour only (the background: no
  // picture is drawn at the moment).
  bool Save(const std::string& png_path, std::string* error) const;

 private:
  unsigned long window_ = 0;  // the X11 Window id
};

}  // namespace quorix::play
