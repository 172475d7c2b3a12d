// The window quorix-play hands to the player.
//
// Linux (play_window_sdl.cpp): the application owns an SDL window and passes the SDL_Window* as
// the native handle; the library draws into it from its presenter thread (one for every player
// of the process), on X11 through a child window it makes inside ours, so we never create a
// renderer on it. Headless runs use SDL's
// dummy video driver with the software renderer, which needs no display and lets FrameCapture see
// every finished frame. Windows (play_window_win32.cpp): a plain Win32 window whose HWND the
// library draws into with Direct3D 11; headless runs hand over no window at all.
//
// Threads: the application's (main) thread only; it created the window, so its messages and
// events are pumped there.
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

  // Creates a window of `width` x `height` pixels (client area), shown when `visible` (Linux:
  // SDL's video with the driver the environment names). A shown window is resizable: the player
  // follows its client size. false with `error` set when there is none.
  bool Open(int width, int height, bool visible, const std::string& title, std::string* error);

  // Handles pending window events; false once the user closed the window.
  bool Pump();

  // The native handle for QuorixPlayer::set_hwnd.
  HWND handle() const;
#if !defined(_WIN32)
  SDL_Window* sdl_window() const { return window_; }
#endif

 private:
#if defined(_WIN32)
  HWND window_ = nullptr;
  bool closed_ = false;
#else
  SDL_Window* window_ = nullptr;
  bool video_started_ = false;
#endif
};

// True when a window system is reachable: always on Windows; elsewhere an X11 or Wayland display
// named in the environment.
bool DisplayAvailable();

}  // namespace quorix::play
