/*
 * Attach takes the X11 window id out of the SDL window, and Save uses that id over a connection it
 * opens and closes itself. Save fetches the window's size and image under a temporary error
 * handler, turns each pixel into RGB24 by the image's own colour masks, and passes the result to
 * WritePng unless it is one colour. The error handler and its flag are process-wide, so two grabs
 * must not overlap.
 */
#include "window_capture_x11.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstring>

#include "png_writer.h"

namespace quorix::play {

namespace {

// The position of the lowest set bit and the width of a colour mask, to scale it to 8 bits.
void MaskShape(unsigned long mask, int* shift, int* bits) {
  *shift = 0;
  *bits = 0;
  // Without this return the next loop would shift a zero mask forever. A mask of 0xF800 gives
  // shift 11 and bits 5.
  if (mask == 0) return;
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++*shift;
  }
  while ((mask & 1) != 0) {
    mask >>= 1;
    ++*bits;
  }
}

// Channels of 8 bits or more lose their low bits; narrower ones are stretched so that the largest
// value becomes 255. With 5 bits, 31 gives 255 and 16 gives 16 * 255 / 31 = 131. An absent channel
// returns 0 early, as the scaling would otherwise divide by zero.
std::uint8_t Channel(unsigned long pixel, int shift, int bits) {
  if (bits == 0) return 0;
  const unsigned long value = (pixel >> shift) & ((1ul << bits) - 1);
  return static_cast<std::uint8_t>(bits >= 8 ? value >> (bits - 8)
                                             : value * 255 / ((1ul << bits) - 1));
}

// Xlib reports a failed request to one process-wide handler whose default ends the process; while
// we grab, a failure only marks the grab as failed.
std::atomic<bool> g_request_failed{false};
int RecordError(Display*, XErrorEvent*) {
  g_request_failed.store(true, std::memory_order_relaxed);
  return 0;
}

}  // namespace

bool WindowCaptureX11::Attach(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL_GetWindowWMInfo checks the version in the structure, so it has to be filled in before the
  // call.
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE ||
      info.subsystem != SDL_SYSWM_X11) {
    return false;
  }
  window_ = info.info.x11.window;
  return window_ != 0;
}

bool WindowCaptureX11::Save(const std::string& png_path, std::string* error) const {
  if (window_ == 0) {
    *error = "the window is not an X11 window";
    return false;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    *error = "cannot connect to the X server for the snapshot";
    return false;
  }
  bool ok = false;
  // Clears what an earlier grab may have left, before the handler can set it again.
  g_request_failed.store(false, std::memory_order_relaxed);
  XErrorHandler previous = XSetErrorHandler(RecordError);
  XWindowAttributes attributes{};
  const bool sized = XGetWindowAttributes(display, window_, &attributes) != 0;
  XImage* image = nullptr;
  if (sized && attributes.width > 0 && attributes.height > 0) {
    image = XGetImage(display, window_, 0, 0, static_cast<unsigned>(attributes.width),
                      static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  }
  // Waits until the server has answered everything sent so far, so that late errors still reach
  // RecordError and not the handler restored on the next line.
  XSync(display, False);
  XSetErrorHandler(previous);
  if (g_request_failed.load(std::memory_order_relaxed) && image != nullptr) {
    XDestroyImage(image);
    image = nullptr;
  }
  if (!sized || attributes.width < 1 || attributes.height < 1) {
    *error = "cannot read the window's size";
  } else if (image != nullptr) {
    int rs, rb, gs, gb, bs, bb;
    MaskShape(image->red_mask, &rs, &rb);
    MaskShape(image->green_mask, &gs, &gb);
    MaskShape(image->blue_mask, &bs, &bb);
    // The size is copied because the image is destroyed before WritePng needs it.
    const int w = image->width, h = image->height;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    bool uniform = true;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
        p[0] = Channel(pixel, rs, rb);
        p[1] = Channel(pixel, gs, gb);
        p[2] = Channel(pixel, bs, bb);
        // The comparison uses the converted bytes, so pixel bits outside the three masks cannot
        // make a plain background look like a picture.
        if (uniform && std::memcmp(p, rgb.data(), 3) != 0) uniform = false;
      }
    }
    XDestroyImage(image);
    if (uniform)
      *error = "the window shows only the background (no picture at the moment)";
    else
      ok = WritePng(png_path, w, h, rgb, error);
  } else {
    *error = "the X server gave no image of the window (is it mapped and on screen?)";
  }
  XCloseDisplay(display);
  return ok;
}

}  // namespace quorix::play
