#include "video/present/sdl/x11_child_window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include "platform/dynamic_library.h"

namespace quorix::video {

#if defined(SDL_VIDEO_DRIVER_X11)
namespace {

// libX11 is already in the process whenever SDL's x11 driver runs (SDL loads it); opening it by
// name only takes another reference and keeps the library out of our link line.
struct Xlib {
  platform::DynamicLibrary* library = nullptr;  // kept for the life of the process
  decltype(&XGetGeometry) get_geometry = nullptr;
  decltype(&XCreateSimpleWindow) create_simple_window = nullptr;
  decltype(&XMapWindow) map_window = nullptr;
  decltype(&XDestroyWindow) destroy_window = nullptr;
  decltype(&XGetWindowAttributes) get_window_attributes = nullptr;
  decltype(&XCreateGC) create_gc = nullptr;
  decltype(&XSetForeground) set_foreground = nullptr;
  decltype(&XFillRectangle) fill_rectangle = nullptr;
  decltype(&XFreeGC) free_gc = nullptr;
  decltype(&XFlush) flush = nullptr;
  bool loaded() const {
    return get_geometry != nullptr && create_simple_window != nullptr && map_window != nullptr &&
           destroy_window != nullptr && get_window_attributes != nullptr && create_gc != nullptr &&
           set_foreground != nullptr && fill_rectangle != nullptr && free_gc != nullptr &&
           flush != nullptr;
  }
};

const Xlib* LoadXlib() {
  static const Xlib* const xlib = []() -> const Xlib* {
    platform::DynamicLibrary* library = platform::DynamicLibrary::Open("libX11.so.6").release();
    if (library == nullptr) return nullptr;
    Xlib* x = new Xlib();
    x->library = library;
    x->get_geometry = library->Resolve<decltype(&XGetGeometry)>("XGetGeometry");
    x->create_simple_window =
        library->Resolve<decltype(&XCreateSimpleWindow)>("XCreateSimpleWindow");
    x->map_window = library->Resolve<decltype(&XMapWindow)>("XMapWindow");
    x->destroy_window = library->Resolve<decltype(&XDestroyWindow)>("XDestroyWindow");
    x->get_window_attributes =
        library->Resolve<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    x->create_gc = library->Resolve<decltype(&XCreateGC)>("XCreateGC");
    x->set_foreground = library->Resolve<decltype(&XSetForeground)>("XSetForeground");
    x->fill_rectangle = library->Resolve<decltype(&XFillRectangle)>("XFillRectangle");
    x->free_gc = library->Resolve<decltype(&XFreeGC)>("XFreeGC");
    x->flush = library->Resolve<decltype(&XFlush)>("XFlush");
    if (x->loaded()) return x;
    delete x;
    delete library;
    return nullptr;
  }();
  return xlib;
}

Display* DisplayOf(const X11WindowRef& window) { return static_cast<Display*>(window.display); }

// One 8-bit colour component placed into a true-colour visual's mask (of any width and shift).
unsigned long IntoMask(unsigned int component, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  const unsigned long top = mask >> shift;  // the largest value the component may take
  return ((static_cast<unsigned long>(component) * top + 127u) / 255u) << shift;
}

X11WindowRef CreateChild(const Xlib& xlib, const X11WindowRef& parent) {
  int width = 0, height = 0;
  if (!QueryX11WindowSize(parent, &width, &height)) return {};
  // A window has at least one pixel each way; a zero size is a protocol error.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  // No background pixel, border or event mask: the server leaves the contents alone between our
  // draws and sends nothing about the child to any client.
  const ::Window child = xlib.create_simple_window(DisplayOf(parent), parent.window, 0, 0,
                                                   static_cast<unsigned int>(width),
                                                   static_cast<unsigned int>(height), 0, 0, 0);
  if (child == 0) return {};
  xlib.map_window(DisplayOf(parent), child);
  xlib.flush(DisplayOf(parent));
  X11WindowRef ref;
  ref.display = parent.display;
  ref.window = static_cast<std::uint32_t>(child);
  return ref;
}

}  // namespace

X11WindowRef X11WindowOf(SDL_Window* window) {
  if (window == nullptr) return {};
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
  if (LoadXlib() == nullptr) return {};
  X11WindowRef ref;
  ref.display = info.info.x11.display;
  ref.window = static_cast<std::uint32_t>(info.info.x11.window);
  return ref;
}

bool QueryX11WindowSize(const X11WindowRef& window, int* width, int* height) {
  const Xlib* xlib = LoadXlib();
  if (!window || xlib == nullptr) return false;
  ::Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  if (xlib->get_geometry(DisplayOf(window), window.window, &root, &x, &y, &w, &h, &border,
                         &depth) == 0) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

X11WindowRef CreateX11ChildWindow(const X11WindowRef& parent) {
  const Xlib* xlib = LoadXlib();
  if (!parent || xlib == nullptr) return {};
  return CreateChild(*xlib, parent);
}

void DestroyX11ChildWindow(const X11WindowRef& parent, const X11WindowRef& child,
                           std::uint32_t argb) {
  const Xlib* xlib = LoadXlib();
  if (!child || xlib == nullptr) return;
  Display* display = DisplayOf(child);
  xlib->destroy_window(display, child.window);
  // After the destruction in the server's order: the exposed parent gets its own background
  // first, then ours over it.
  XWindowAttributes attributes;
  if (parent && xlib->get_window_attributes(display, parent.window, &attributes) != 0 &&
      attributes.visual != nullptr && attributes.visual->c_class == TrueColor) {
    const Visual& v = *attributes.visual;
    const unsigned long pixel = IntoMask((argb >> 16) & 0xFFu, v.red_mask) |
                                IntoMask((argb >> 8) & 0xFFu, v.green_mask) |
                                IntoMask(argb & 0xFFu, v.blue_mask);
    GC gc = xlib->create_gc(display, parent.window, 0, nullptr);
    if (gc != nullptr) {
      xlib->set_foreground(display, gc, pixel);
      xlib->fill_rectangle(display, parent.window, gc, 0, 0,
                           static_cast<unsigned int>(attributes.width),
                           static_cast<unsigned int>(attributes.height));
      xlib->free_gc(display, gc);
    }
  }
  xlib->flush(display);
}

#else

X11WindowRef X11WindowOf(SDL_Window*) { return {}; }
bool QueryX11WindowSize(const X11WindowRef&, int*, int*) { return false; }
X11WindowRef CreateX11ChildWindow(const X11WindowRef&) { return {}; }
void DestroyX11ChildWindow(const X11WindowRef&, const X11WindowRef&, std::uint32_t) {}

#endif

}  // namespace quorix::video
