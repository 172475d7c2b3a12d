// A video wall in one process: sixteen players, each drawing into its own X11 window on a private
// Xvfb server and playing sound through the process's one shared output, started and destroyed
// again and again. Before the library drew every window from one thread, runs like this crashed
// inside Xlib and SDL or hung in the destructors.
//
// Threads: the test's thread owns its own X connection and the windows; the players draw on the
// library's threads; destruction runs on four threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/sdl/sdl_shared_device.h"
#include "demo_player.h"
#include "event_log.h"
#include "session_harness.h"

#include "core/player_context.h"
#include "test_pattern.h"
#include "video/decode/video_codec_entry.h"
#include "video/present/sdl/video_surface_sdl.h"
#include "xvfb_server.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// SDL's real X11 driver opens a D-Bus connection that D-Bus keeps for the life of the process; the
// headless drivers of the other tests never load it. Only D-Bus is excused: anything SDL itself
// holds at exit (a renderer or window the library forgot) is still reported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n";
}

namespace quorix::integration {
namespace {

constexpr int kPlayers = 16;
constexpr int kWindowWidth = 160;  // the 176x144 clip letterboxed: 146x120 at x 7
constexpr int kWindowHeight = 120;
constexpr std::uint32_t kBackground = 0xFF00C000u;  // opaque green bars

#if defined(__SANITIZE_THREAD__)
constexpr int kRuns = 3;  // ThreadSanitizer: the races show in few runs; keep CI short
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kRuns = 3;
#else
constexpr int kRuns = 20;
#endif
#else
constexpr int kRuns = 20;
#endif

class X11WallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before anything starts SDL: the real X11 driver on our server, the software renderer (no
    // GL driver to load), a plain framebuffer, and a sound device that plays nowhere.
    xvfb_ = test::XvfbServer::StartAsThisProcessDisplay();
    if (xvfb_ == nullptr) return;
    setenv("SDL_RENDER_DRIVER", "software", 1);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    display_ = XOpenDisplay(xvfb_->display().c_str());
  }
  static void TearDownTestSuite() {
    if (display_ != nullptr) XCloseDisplay(display_);
    display_ = nullptr;
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    if (display_ == nullptr) GTEST_SKIP() << "no Xvfb to draw on";
    const int screen = DefaultScreen(display_);
    for (int i = 0; i < kPlayers; ++i) {
      const int x = (i % 4) * (kWindowWidth + 10);
      const int y = (i / 4) * (kWindowHeight + 10);
      const Window window = XCreateSimpleWindow(
          display_, RootWindow(display_, screen), x, y, kWindowWidth, kWindowHeight, 0,
          BlackPixel(display_, screen), BlackPixel(display_, screen));
      XMapWindow(display_, window);
      windows_.push_back(window);
    }
    XSync(display_, False);
  }
  void TearDown() override {
    for (Window window : windows_) XDestroyWindow(display_, window);
    if (display_ != nullptr) XSync(display_, False);
  }

  // The pixel at (x, y) of `window` as 0xRRGGBB, read from the server.
  static std::uint32_t PixelAt(Window window, int x, int y) {
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xFFFFFFFFu;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<std::uint32_t>(pixel & 0xFFFFFFu);
  }

  static test::XvfbServer* xvfb_;
  static Display* display_;
  std::vector<Window> windows_;
};

test::XvfbServer* X11WallTest::xvfb_ = nullptr;
Display* X11WallTest::display_ = nullptr;

std::unique_ptr<player::QuorixPlayer> MakePlayer(Window window, EventLog* log) {
  auto player = std::make_unique<player::QuorixPlayer>();
  test::DemoPlayerSettings settings;
  settings.buffer_time_ms = 0;
  settings.volume = 100;
  settings.background_argb = static_cast<int>(kBackground);
  // An X11 window id is the native handle on Linux.
  if (!test::SetUpDemoPlayer(
          *player, log, reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), settings)) {
    return nullptr;
  }
  return player;
}

TEST_F(X11WallTest, sixteen_players_draw_and_sound_in_one_process_run_after_run) {
  LocalService service;
  ASSERT_TRUE(service.started());
  const auto deadline_for = [] { return Clock::now() + std::chrono::seconds(60); };

  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(::testing::Message() << "run " << run);
    std::vector<std::unique_ptr<EventLog>> logs;
    std::vector<std::unique_ptr<player::QuorixPlayer>> players;
    for (int i = 0; i < kPlayers; ++i) {
      logs.push_back(std::make_unique<EventLog>());
      players.push_back(MakePlayer(windows_[i], logs.back().get()));
      ASSERT_NE(players.back(), nullptr);
    }
    for (auto& player : players) player->Play();

    // Every window shows a picture between bars of the background colour, and every player's
    // sound is pulled through the shared device (a waveform level per packet it hands out).
    const Clock::time_point deadline = deadline_for();
    std::vector<bool> drawn(kPlayers, false), sounding(kPlayers, false);
    int drawn_count = 0, sounding_count = 0;
    while ((drawn_count < kPlayers || sounding_count < kPlayers) && Clock::now() < deadline) {
      for (int i = 0; i < kPlayers; ++i) {
        if (!drawn[i] && PixelAt(windows_[i], 2, kWindowHeight / 2) == (kBackground & 0xFFFFFFu) &&
            PixelAt(windows_[i], kWindowWidth / 2, kWindowHeight / 2) !=
                (kBackground & 0xFFFFFFu) &&
            PixelAt(windows_[i], kWindowWidth / 2, kWindowHeight / 2) != 0) {
          drawn[i] = true;
          ++drawn_count;
        }
        if (!sounding[i] && logs[i]->WaitFor(
                                [](const std::vector<Event>& events) {
                                  for (const Event& e : events) {
                                    if (e.kind == Event::kWaveform) return true;
                                  }
                                  return false;
                                },
                                std::chrono::milliseconds(0))) {
          sounding[i] = true;
          ++sounding_count;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(drawn_count, kPlayers);
    EXPECT_EQ(sounding_count, kPlayers);
    EXPECT_EQ(audio::SdlSharedAudioDevice::Instance().source_count(),
              static_cast<std::size_t>(kPlayers));

    // Destroyed from four threads at once; every destructor returns (a hang fails the run by the
    // test's time-out).
    std::vector<std::thread> destroyers;
    for (int t = 0; t < 4; ++t) {
      destroyers.emplace_back([&players, t] {
        for (int i = t; i < kPlayers; i += 4) players[static_cast<std::size_t>(i)].reset();
      });
    }
    for (std::thread& destroyer : destroyers) destroyer.join();
    EXPECT_EQ(audio::SdlSharedAudioDevice::Instance().source_count(), 0u);
    // Stopping cleared every window to the background colour (on the library's drawing thread,
    // whichever thread destroyed the player).
    int cleared = 0;
    const Clock::time_point clear_deadline = deadline_for();
    while (cleared < kPlayers && Clock::now() < clear_deadline) {
      cleared = 0;
      for (int i = 0; i < kPlayers; ++i) {
        if (PixelAt(windows_[i], kWindowWidth / 2, kWindowHeight / 2) ==
            (kBackground & 0xFFFFFFu)) {
          ++cleared;
        }
      }
      if (cleared < kPlayers) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(cleared, kPlayers);
    for (const auto& log : logs) {
      for (const Event& e : log->Snapshot()) EXPECT_NE(e.kind, Event::kError);
    }
    if (HasFailure()) break;
  }
}

// An X11 window that the application resizes while a surface draws into it: nobody pumps the
// wrapper's events, so the surface asks the server for the size at each draw and follows it.
TEST_F(X11WallTest, a_wrapped_x11_window_that_changes_shape_keeps_the_picture_aspect) {
  using video::testing::kPictureHeight;
  using video::testing::kPictureWidth;
  const struct {
    const char* name;
    int width, height;
    video::ViewportRect rect;  // where the 2:1 test picture must land
  } shapes[] = {
      {"16:9", 320, 180, {0, 10, 320, 160}},
      {"1:1", 180, 180, {0, 45, 180, 90}},
      {"21:9", 420, 180, {30, 0, 360, 180}},
  };
  const Window window = windows_[0];
  XRaiseWindow(display_, window);  // grown over its neighbours, it must stay on top to be seen
  XResizeWindow(display_, window, 320, 180);
  XSync(display_, False);
  video::VideoSurfaceSDL surface;
  surface.set_window(reinterpret_cast<void*>(static_cast<std::uintptr_t>(window)));
  surface.pixel_format = video::PixelFormat::I420;
  surface.picture_width = kPictureWidth;
  surface.picture_height = kPictureHeight;
  surface.set_background_colour(0xFF2040C0u);
  ASSERT_TRUE(surface.Init());
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    XResizeWindow(display_, window, static_cast<unsigned>(shape.width),
                  static_cast<unsigned>(shape.height));
    XSync(display_, False);
    video::testing::UploadTestPicture(surface, video::PixelFormat::I420);
    ASSERT_TRUE(surface.Draw());
    EXPECT_EQ(surface.window_width, shape.width);
    EXPECT_EQ(surface.window_height, shape.height);
    EXPECT_EQ(surface.viewport, shape.rect);
    // SDL's connection to the server is not ours: its drawing reaches the window a little later.
    const video::ViewportRect& r = shape.rect;
    XImage* image = nullptr;
    int wrong_bars = 0, bar_samples = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    do {
      if (image != nullptr) {
        XDestroyImage(image);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      XSync(display_, False);
      image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(shape.width),
                        static_cast<unsigned>(shape.height), AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      wrong_bars = 0;
      bar_samples = 0;
      for (int y = 0; y < shape.height; y += 3) {
        for (int x = 0; x < shape.width; x += 3) {
          if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) continue;
          ++bar_samples;
          if ((XGetPixel(image, x, y) & 0xFFFFFFu) != 0x2040C0u) ++wrong_bars;
        }
      }
    } while (wrong_bars != 0 && Clock::now() < deadline);
    EXPECT_GT(bar_samples, 100);
    EXPECT_EQ(wrong_bars, 0);
    const auto centres = video::testing::QuarterCentres(r);
    for (int i = 0; i < 4; ++i) {
      const unsigned long p = XGetPixel(image, centres[i].x, centres[i].y);
      const video::testing::Rgb got{static_cast<int>((p >> 16) & 0xFF),
                                    static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
      video::testing::ExpectNearRgb(got, video::testing::ExpectedRgb(video::testing::kQuadrants[i]),
                                    8, centres[i].name);
    }
    XDestroyImage(image);
  }
  surface.Release();
}

}  // namespace
}  // namespace quorix::integration
