// The window quorix-play hands to the player, and the SDL set-up around it.
//
// On Linux the application owns an SDL window and passes the SDL_Window* as the native handle;
// the library creates its own renderer on it (so we never create one) and draws from its
// presentation thread. Headless runs use SDL's dummy video driver with the software renderer,
// which needs no display and lets FrameCapture see every finished frame.
//
// Threads: the application's (main) thread only; SDL wants its events pumped there.
#pragma once

#include <quorix/player/player.hpp>

#include <string>

struct SDL_Window;

namespace quorix::play {

class PlayWindow {
 public:
  PlayWindow() = default;
  ~PlayWindow();  // destroys the window and leaves SDL; the player must be destroyed first
  PlayWindow(const PlayWindow&) = delete;
  PlayWindow& operator=(const PlayWindow&) = delete;

  // Starts SDL's video with the driver the environment names and creates a window of `width` x
  // `height` pixels, shown when `visible`. false with `error` set when there is none.
  bool Open(int width, int height, bool visible, const std::string& title, std::string* error);

  // Handles pending window events; false once the user closed the window.
  bool Pump();

  // The native handle for QuorixPlayer::set_hwnd.
  HWND handle() const { return reinterpret_cast<HWND>(window_); }
  SDL_Window* sdl_window() const { return window_; }

 private:
  SDL_Window* window_ = nullptr;
  bool video_started_ = false;
};

// True when a window system is reachable: an X11 or Wayland display named in the environment.
bool DisplayAvailable();

}  // namespace quorix::play
