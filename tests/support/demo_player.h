// A player set up as an application sets one up for the reference service's demo streams: the
// demo account, the live stream "demo" (or a recording), OpenH264 chosen from a decoder list
// that holds it alone (what the enumeration lists on a machine without GPU decoders), drawing into
// a window. For the session tests and the benchmarks that run whole players; the endpoint the
// player reaches is the caller's business (Stream::OverrideEndpointForTests).
//
// Threads: the caller's, as for every setting of a player; the listener is called on the
// library's threads from Play on.
#pragma once

#include <quorix/player/player.hpp>

#include <optional>

namespace quorix::test {

struct DemoPlayerSettings {
  const char* playback_id = nullptr;  // null: the live stream "demo"
  unsigned short buffer_time_ms = 500;
  // Left at the player's defaults when empty.
  std::optional<unsigned short> volume;  // 0 to 100
  std::optional<int> background_argb;    // 0xAARRGGBB
};

// Initialises `player` and sets it up; false when Init failed or OpenH264 was not taken.
// `window` is the native handle (on Linux an SDL_Window* or an X11 window id), borrowed.
bool SetUpDemoPlayer(player::QuorixPlayer& player, player::QuorixPlayerListener* listener,
                     HWND window, const DemoPlayerSettings& settings = {});

}  // namespace quorix::test
