/* Symbol visibility for the quorix-player library.
 * Everything is hidden by default; QUORIX_PLAYER_API marks what an application may link against.
 * QUORIX_PLAYER_BUILDING is defined only while the library itself is compiled. */
#ifndef QUORIX_PLAYER_EXPORT_H
#define QUORIX_PLAYER_EXPORT_H

#if defined(_WIN32)
#if defined(QUORIX_PLAYER_BUILDING)
#define QUORIX_PLAYER_API __declspec(dllexport)
#elif defined(QUORIX_PLAYER_STATIC)
#define QUORIX_PLAYER_API
#else
#define QUORIX_PLAYER_API __declspec(dllimport)
#endif
#else
#define QUORIX_PLAYER_API __attribute__((visibility("default")))
#endif

/* The native window handle the picture is drawn into: a real HWND on Windows; elsewhere an
 * opaque pointer (an SDL_Window* or an X11 window id cast to a pointer). The library draws from its
 * own presentation thread: an application that hands over an X11-backed window must call
 * XInitThreads() before SDL or Xlib start. The picture reaches the window at the next Play. */
#if defined(_WIN32)
#include <windows.h>
#else
typedef struct QuorixNativeWindow_* HWND;
#endif

#endif
