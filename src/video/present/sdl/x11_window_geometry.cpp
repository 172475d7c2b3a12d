#include "video/present/sdl/x11_window_geometry.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <memory>

#include "platform/dynamic_library.h"

namespace quorix::video {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

using GetGeometryFn = decltype(&XGetGeometry);

// libX11 is already in the process whenever SDL's x11 driver runs (SDL loads it); opening it by
// name only takes another reference and keeps the library out of our link line.
GetGeometryFn LoadGetGeometry() {
  static platform::DynamicLibrary* const x11 =
      platform::DynamicLibrary::Open("libX11.so.6").release();
  if (x11 == nullptr) return nullptr;
  return x11->Resolve<GetGeometryFn>("XGetGeometry");
}

}  // namespace
#endif

bool QueryX11WindowSize(SDL_Window* window, int* width, int* height) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (window == nullptr) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return false;
  static const GetGeometryFn get_geometry = LoadGetGeometry();
  if (get_geometry == nullptr) return false;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  if (get_geometry(info.info.x11.display, info.info.x11.window, &root, &x, &y, &w, &h, &border,
                   &depth) == 0) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
#else
  (void)window;
  (void)width;
  (void)height;
  return false;
#endif
}

}  // namespace quorix::video
