// What the integration tests share: a listener that records every event with the moment it
// arrived (event_log.h), the reference service running in the test process on a free loopback
// port, and a player set up as an application would set it up (credentials, live
// configuration, decoder name, buffer time, a hidden SDL window).
//
// Threads: see event_log.h for the log. Every wait has a generous bound, so a slow or loaded
// machine only makes the tests take longer, never fail.
#pragma once

#include <quorix/player/player.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "event_log.h"
#include "service_config.h"
#include "service_server.h"

struct SDL_Window;
struct PlayerContext;
namespace quorix::stream {
class PullStream;
}

namespace quorix::integration {

// The reference service with the clip of the tests (2 s of 176x144 H.264 at 25 fps with Opus
// sound, looped live), on a free port that new streams are pointed at: live stream "demo" and
// the 20.5 s recording "demorecording".
class LocalService {
 public:
  // `av1`: the video is a 1 s 128x96 AV1 clip instead.
  explicit LocalService(const service::FaultPlan& faults = {}, bool av1 = false);
  ~LocalService();  // stops the service and restores the build's endpoint
  bool started() const { return started_; }
  // Connections that have ended, and those among them whose request was accepted.
  std::size_t connections() const { return server_->reports().size(); }
  std::size_t accepted_requests() const;

 private:
  std::unique_ptr<service::ServiceServer> server_;
  bool started_ = false;
};

// A player ready to Play the live stream "demo" of the local service, or the recording
// `playback_id` when one is given, with OpenH264.
class TestPlayer {
 public:
  static constexpr int kWindowWidth = 352;
  static constexpr int kWindowHeight = 288;

  explicit TestPlayer(const char* playback_id = nullptr);
  ~TestPlayer();
  bool ready() const { return ready_; }
  player::QuorixPlayer& player() { return *player_; }
  // The player's context and session, to look at what the control operations handed over.
  PlayerContext* context();
  stream::PullStream* session();
  EventLog& log() { return log_; }
  // The hidden SDL window the player draws into, made on the test's thread.
  SDL_Window* window() const { return window_; }
  // Destroys the player (joining every thread of it); returns how long that took.
  Clock::duration Destroy();

 private:
  EventLog log_;
  std::unique_ptr<player::QuorixPlayer> player_;
  SDL_Window* window_ = nullptr;
  bool ready_ = false;
};

// What every test of a player begins with: the local service (with `faults`, and the AV1 clip
// when `av1`) and a TestPlayer pointed at it. They are made in that order and destroyed the other
// way round, so every thread of the player has ended before the service stops.
class LocalSession {
 public:
  explicit LocalSession(const service::FaultPlan& faults = {}, const char* playback_id = nullptr,
                        bool av1 = false)
      : service_(faults, av1), player_(playback_id) {}
  // The service started and the player is set up; a test asserts this before anything else.
  bool ready() const { return service_.started() && player_.ready(); }
  LocalService& service() { return service_; }
  player::QuorixPlayer& player() { return player_.player(); }
  PlayerContext* context() { return player_.context(); }
  stream::PullStream* session() { return player_.session(); }
  EventLog& log() { return player_.log(); }
  Clock::duration Destroy() { return player_.Destroy(); }

 private:
  LocalService service_;
  TestPlayer player_;
};

}  // namespace quorix::integration
