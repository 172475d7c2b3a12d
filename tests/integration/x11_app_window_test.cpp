// Application windows on a real X server, as an application that uses SDL itself has them: SDL
// windows it made (without SDL's GL flag) and plain X11 windows of its own connection, which its
// main thread resizes and whose events it pumps with SDL_PollEvent while players draw into them
// with SDL's default renderer or its software one, started and stopped again and again. Drawing
// straight on such a window let SDL re-create it for the GL renderer and wait for an event the
// application's pump took (the player never returned from Stop), and let a resize run the
// renderer's event handling on the application's thread.
//
// Threads: the test's thread is the application's (its windows, its pump, its resizes); the
// players draw on the library's presenter thread.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "demo_player.h"
#include "event_log.h"
#include "session_harness.h"
#include "video/present/sdl/video_surface_sdl.h"
#include "wait.h"
#include "xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// SDL's real X11 driver opens a D-Bus connection that D-Bus keeps for the life of the process.
// And SDL 2.26 handles a ConfigureNotify of its window by asking XQueryTree for the window's
// parent without freeing the list of children it also gets: a few bytes per resize of an
// application window that holds our child window. Both are SDL's; nothing else is excused.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:XQueryTree\n";
}
// The GL renderer runs Mesa's software rasteriser, which is not built for ThreadSanitizer and
// synchronises its own worker threads in ways it cannot see. Only races inside Mesa are excused:
// one with a frame of the library or SDL outside it is still reported.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:swrast_dri.so\n";
}

namespace quorix::integration {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kBackground = 0xFF00C000u;  // opaque green bars
constexpr std::uint32_t kBackgroundRgb = kBackground & 0xFFFFFFu;
// The 176x144 clip letterboxed into a window of kFinalWidth x kFinalHeight: 220x180 at x 50.
constexpr int kFinalWidth = 320;
constexpr int kFinalHeight = 180;
constexpr int kPictureLeft = 50;
constexpr int kPictureWidth = 220;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int kRuns = 3;  // sanitizers: the faults show in few runs; keep CI short
#else
constexpr int kRuns = 8;
#endif
constexpr int kResizesPerRun = 12;

class X11AppWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before anything starts SDL: its real X11 driver on our server (the renderer is chosen per
    // run), and a sound device that plays nowhere.
    xvfb_ = test::XvfbServer::StartAsThisProcessDisplay();
    if (xvfb_ == nullptr) return;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Our own connection, used from this thread while SDL's is used from two.
    XInitThreads();
    display_ = XOpenDisplay(xvfb_->display().c_str());
    if (display_ == nullptr) return;
    // The application's SDL, on this thread, for the life of the suite.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      XCloseDisplay(display_);
      display_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    if (display_ != nullptr) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
      XCloseDisplay(display_);
    }
    display_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (display_ == nullptr) GTEST_SKIP() << "no Xvfb to draw on";
  }

  // Handles every pending SDL event, as an application's main loop does.
  static void Pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {}
  }

  // Waits for `done`, pumping the application's events meanwhile.
  static bool PumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    return test::WaitUntil(
        [&] {
          Pump();
          return done();
        },
        limit, 5ms);
  }

  // Row `y` of `window` as 0xRRGGBB pixels, read from the server (with what its children show).
  static std::vector<std::uint32_t> Row(Window window, int width, int y) {
    std::vector<std::uint32_t> row;
    XImage* image =
        XGetImage(display_, window, 0, y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
    if (image == nullptr) return row;
    for (int x = 0; x < width; ++x) {
      row.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, 0) & 0xFFFFFFu));
    }
    XDestroyImage(image);
    return row;
  }

  // The first and one past the last column of `row` that is not the background colour.
  static std::pair<int, int> PictureColumns(const std::vector<std::uint32_t>& row) {
    int first = -1, end = -1;
    for (int x = 0; x < static_cast<int>(row.size()); ++x) {
      if (row[static_cast<std::size_t>(x)] == kBackgroundRgb) continue;
      if (first < 0) first = x;
      end = x + 1;
    }
    return {first, end};
  }

  static test::XvfbServer* xvfb_;
  static Display* display_;
};

test::XvfbServer* X11AppWindowTest::xvfb_ = nullptr;
Display* X11AppWindowTest::display_ = nullptr;

// One application window: an SDL window of the application's SDL, or an X11 window of its own
// connection.
struct AppWindow {
  SDL_Window* sdl = nullptr;
  Window x11 = 0;

  HWND handle() const {
    return sdl != nullptr ? reinterpret_cast<HWND>(sdl)
                          : reinterpret_cast<HWND>(static_cast<std::uintptr_t>(x11));
  }
  // The X11 window to read back: SDL's own window id for an SDL window.
  Window xid() const {
    if (sdl == nullptr) return x11;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(sdl, &info) != SDL_TRUE) return 0;
    return info.info.x11.window;
  }
};

TEST_F(X11AppWindowTest, players_draw_while_the_application_resizes_and_pumps_run_after_run) {
  LocalService service;
  ASSERT_TRUE(service.started());
  // Four shown windows, read back; and a hidden SDL window (as a headless embedder makes), which
  // the server cannot read back but which must not trip an X error either.
  std::vector<AppWindow> windows(4);
  AppWindow hidden;
  hidden.sdl = SDL_CreateWindow("hidden", 0, 0, kFinalWidth, kFinalHeight, SDL_WINDOW_HIDDEN);
  ASSERT_NE(hidden.sdl, nullptr) << SDL_GetError();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const int x = static_cast<int>(i % 2) * 340, y = static_cast<int>(i / 2) * 200;
    if (i % 2 == 0) {
      // Shown and resizable, not made for GL: what quorix-play --window hands over.
      windows[i].sdl = SDL_CreateWindow("app", x, y, kFinalWidth, kFinalHeight,
                                        SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
      ASSERT_NE(windows[i].sdl, nullptr) << SDL_GetError();
    } else {
      const int screen = DefaultScreen(display_);
      windows[i].x11 = XCreateSimpleWindow(
          display_, RootWindow(display_, screen), x, y, kFinalWidth, kFinalHeight, 0,
          BlackPixel(display_, screen), BlackPixel(display_, screen));
      XMapWindow(display_, windows[i].x11);
    }
  }
  XSync(display_, False);
  Pump();

  const std::array<std::pair<int, int>, 4> sizes = {
      {{200, 120}, {300, 300}, {96, 160}, {400, 180}}};
  const auto resize = [&](const AppWindow& w, int width, int height) {
    if (w.sdl != nullptr) {
      SDL_SetWindowSize(w.sdl, width, height);
    } else {
      XResizeWindow(display_, w.x11, static_cast<unsigned>(width), static_cast<unsigned>(height));
      XFlush(display_);
    }
  };

  // SDL's default renderer (GL here) and its software one on a plain framebuffer, in turn: each
  // reacts to its window's size changes in its own way.
  const struct {
    const char* name;
    const char* render_driver;  // null: SDL's choice
  } renderers[] = {
#if !defined(__SANITIZE_ADDRESS__)
    // Not under AddressSanitizer: Mesa, unloaded again by SDL, leaves allocations whose
    // stacks no longer resolve.
    {"default", nullptr},
#endif
    {"software", "software"}
  };

  for (int run = 0; run < kRuns; ++run) {
    const auto& renderer = renderers[static_cast<std::size_t>(run) % std::size(renderers)];
    SCOPED_TRACE(::testing::Message() << "run " << run << ", " << renderer.name << " renderer");
    // Read by SDL when the players' renderers are made; no player exists now.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, renderer.render_driver);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION,
                renderer.render_driver != nullptr ? "0" : nullptr);
    std::vector<std::unique_ptr<EventLog>> logs;
    std::vector<std::unique_ptr<player::QuorixPlayer>> players;
    std::vector<AppWindow> played = windows;
    played.push_back(hidden);
    for (const AppWindow& w : played) {
      logs.push_back(std::make_unique<EventLog>());
      players.push_back(std::make_unique<player::QuorixPlayer>());
      test::DemoPlayerSettings settings;
      settings.buffer_time_ms = 0;
      settings.background_argb = static_cast<int>(kBackground);
      ASSERT_TRUE(test::SetUpDemoPlayer(*players.back(), logs.back().get(), w.handle(), settings));
    }
    for (auto& p : players) p->Play();

    // Each resize of every window, with the events pumped, meets players that are drawing.
    for (int round = 0; round < kResizesPerRun; ++round) {
      for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& size = sizes[(static_cast<std::size_t>(round) + i) % sizes.size()];
        resize(windows[i], size.first, size.second);
      }
      const std::uint64_t drawn = video::VideoSurfaceSDL::DrawnPictures();
      ASSERT_TRUE(PumpUntil([&] { return video::VideoSurfaceSDL::DrawnPictures() > drawn; }, 30s))
          << "no picture drawn after resize " << round;
    }

    // The picture follows the last size with its aspect kept: the bars on both sides, the
    // picture 220 columns wide between them, in every window.
    for (const AppWindow& w : windows) resize(w, kFinalWidth, kFinalHeight);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "window " << i);
      const Window xid = windows[i].xid();
      ASSERT_NE(xid, 0u);
      std::pair<int, int> columns;
      const bool letterboxed = PumpUntil(
          [&] {
            columns = PictureColumns(Row(xid, kFinalWidth, kFinalHeight / 2));
            return columns.first == kPictureLeft && columns.second == kPictureLeft + kPictureWidth;
          },
          30s);
      EXPECT_TRUE(letterboxed) << "picture columns " << columns.first << " to " << columns.second;
    }

    // Destroying the players returns while the application keeps pumping (a hang fails the run
    // by the test's time-out); the windows are left with the bars' colour.
    players.clear();
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const Window xid = windows[i].xid();
      EXPECT_TRUE(PumpUntil(
          [&] { return PictureColumns(Row(xid, kFinalWidth, kFinalHeight / 2)).first < 0; }, 30s))
          << "window " << i << " not cleared after the player went";
    }
    for (const auto& log : logs) {
      for (const Event& e : log->Snapshot()) EXPECT_NE(e.kind, Event::kError);
    }
    if (HasFailure()) break;
  }
  SDL_DestroyWindow(hidden.sdl);
  for (const AppWindow& w : windows) {
    if (w.sdl != nullptr) SDL_DestroyWindow(w.sdl);
    if (w.x11 != 0) XDestroyWindow(display_, w.x11);
  }
  XSync(display_, False);
}

}  // namespace
}  // namespace quorix::integration
