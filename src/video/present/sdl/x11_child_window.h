// The X11 window the library draws into: a child it makes inside the application's window, on
// SDL's own X connection, with the parent's size.
//
// Why a child: SDL's GL renderers need a window made for GL. On a window of the application that
// was not, SDL_CreateRenderer destroys and re-creates the window and then blocks in XIfEvent for
// the new window's MapNotify, an event the application's own SDL_PollEvent may take first (the
// presenter then waits for ever). And every size change of a window SDL knows reaches its
// renderer through SDL's event watches on the thread that sends it (the application's, when it
// resizes or pumps). A child made here has neither problem: SDL wraps it as a foreign window
// marked for GL from the start (nothing is re-created, nothing waited for), it selects no X
// events (the application's pump never sends anything about it), and only the presenter resizes
// it, following its parent.
//
// X errors: a handle that names no window on the server is a fault of the application (the
// header requires a live window); Xlib reports it through the process's error handler.
//
// Threads: the presenter thread (the one making SDL's video calls); every call goes through the
// X connection of SDL's x11 driver, which SDL made thread-safe with XInitThreads.
#pragma once

#include <cstdint>

struct SDL_Window;

namespace quorix::video {

// An X11 window of SDL's connection: the display pointer (Display*) and the window id.
struct X11WindowRef {
  void* display = nullptr;
  std::uint32_t window = 0;
  explicit operator bool() const { return display != nullptr && window != 0; }
};

// The X11 window behind an SDL window; empty when SDL runs another video driver (dummy,
// Wayland) or libX11 cannot be used.
X11WindowRef X11WindowOf(SDL_Window* window);

// The window's size in pixels, asked of the X server (SDL learns sizes only from the events
// somebody pumps). false when the server does not answer.
bool QueryX11WindowSize(const X11WindowRef& window, int* width, int* height);

// Makes a child window filling `parent` (at its present size), with the parent's visual and no
// event selected, and maps it. Empty on failure.
X11WindowRef CreateX11ChildWindow(const X11WindowRef& parent);

// Destroys a child CreateX11ChildWindow made and fills the parent with `argb` (0xAARRGGBB; alpha
// ignored), so that the application's window shows the background colour after the library is
// done with it, as it would have had the library drawn on it directly. The fill needs a
// true-colour visual; on any other the parent shows what the server exposes. Nothing for an
// empty child.
void DestroyX11ChildWindow(const X11WindowRef& parent, const X11WindowRef& child,
                           std::uint32_t argb);

}  // namespace quorix::video
