// The size of the X11 window behind an SDL window, asked of the X server. SDL learns a foreign
// window's size only from the events somebody pumps; the library never pumps (that is the
// application's business on its own thread), so it asks the server. Kept in its own file so that
// Xlib's macros stay out of the rest of the surface.
//
// Threads: the presenter thread (the one making SDL's video calls).
#pragma once

struct SDL_Window;

namespace quorix::video {

// The X11 window's size in pixels. false when the window is not an X11 one, libX11 is not loaded
// in the process, or the server does not answer the query.
bool QueryX11WindowSize(SDL_Window* window, int* width, int* height);

}  // namespace quorix::video
