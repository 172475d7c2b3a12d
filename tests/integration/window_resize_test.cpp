// Windows resized by the application while their players draw into them. SDL handles a window's
// size change inside whoever sends it, here the test's thread (the application's), and that
// handling rewrites the renderer the library draws with on its own thread: without a guard this
// crashed within a few resizes (a freed window surface, a corrupted command queue).
//
// Threads: the test's thread owns the windows and resizes them; the players draw on the library's
// presenter thread.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "session_harness.h"
#include "video/present/sdl/video_surface_sdl.h"
#include "wait.h"

namespace quorix::integration {
namespace {

using namespace std::chrono_literals;

constexpr int kPlayers = 4;
constexpr int kResizes = 150;

using test::WaitUntil;

TEST(WindowResize, PlayersKeepDrawingWhileTheApplicationResizesTheirWindows) {
  LocalService service;
  ASSERT_TRUE(service.started());
  std::vector<std::unique_ptr<TestPlayer>> players;
  for (int i = 0; i < kPlayers; ++i) {
    players.push_back(std::make_unique<TestPlayer>());
    ASSERT_TRUE(players.back()->ready());
    SDL_SetWindowResizable(players.back()->window(), SDL_TRUE);
  }
  for (auto& p : players) p->player().Play();
  for (auto& p : players) {
    ASSERT_TRUE(p->log().WaitFor(
        [](const std::vector<Event>& events) { return CountIf(events, IsDrawnVideoReport) > 0; },
        60s))
        << "no picture drawn before the resizes";
  }

  // Each round resizes every window, then waits for pictures drawn after it, so every resize
  // meets a renderer in use.
  const std::array<std::pair<int, int>, 4> sizes = {
      {{200, 120}, {352, 288}, {96, 160}, {640, 360}}};
  for (int round = 0; round < kResizes; ++round) {
    for (int i = 0; i < kPlayers; ++i) {
      const auto& size = sizes[static_cast<std::size_t>(round + i) % sizes.size()];
      SDL_SetWindowSize(players[static_cast<std::size_t>(i)]->window(), size.first, size.second);
    }
    SDL_PumpEvents();
    const std::uint64_t drawn = video::VideoSurfaceSDL::DrawnPictures();
    ASSERT_TRUE(WaitUntil([&] { return video::VideoSurfaceSDL::DrawnPictures() > drawn; }, 30s))
        << "no picture drawn after resize " << round;
  }

  // The picture follows the last size: the 176x144 clip letterboxed into 320x180 is 220x180.
  for (auto& p : players) SDL_SetWindowSize(p->window(), 320, 180);
  SDL_PumpEvents();
  for (auto& p : players) {
    EXPECT_TRUE(p->log().WaitFor(
        [](const std::vector<Event>& events) {
          for (auto e = events.rbegin(); e != events.rend(); ++e) {
            if (const StreamFigures* v = IsDrawnVideoReport(*e) ? VideoOf(*e) : nullptr) {
              return v->render_width == 220 && v->render_height == 180;
            }
          }
          return false;
        },
        30s))
        << "the drawn area did not follow the window's last size";
  }
  for (auto& p : players) p->Destroy();
}

}  // namespace
}  // namespace quorix::integration
