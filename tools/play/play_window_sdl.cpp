#include "play_window.h"

#include <SDL.h>
#include <X11/Xlib.h>

#include <cstdlib>

namespace quorix::play {

bool DisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

PlayWindow::~PlayWindow() {
  if (window_ != nullptr) SDL_DestroyWindow(window_);
  if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool PlayWindow::Open(int width, int height, bool visible, const std::string& title,
                      std::string* error) {
  // The library draws from its presenter thread into our window while this thread pumps its
  // events, both through SDL's one X11 connection: Xlib must be made thread-safe, and that has
  // to be the first Xlib call of the process (SDL loads the same libX11).
  if (visible) XInitThreads();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    *error = std::string("cannot start SDL video: ") + SDL_GetError();
    return false;
  }
  video_started_ = true;
  // The user may resize a shown window; the library's surface keeps the picture's shape in it.
  const Uint32 flags = visible ? SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE : SDL_WINDOW_HIDDEN;
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                             height, flags);
  if (window_ == nullptr) {
    *error = std::string("cannot create a window: ") + SDL_GetError();
    return false;
  }
  return true;
}

HWND PlayWindow::handle() const { return reinterpret_cast<HWND>(window_); }

bool PlayWindow::Pump() {
  bool open = true;
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    if (event.type == SDL_QUIT) open = false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
  }
  return open;
}

}  // namespace quorix::play
