// What the integration tests share: a listener that records every event with the moment it
// arrived, the reference service running in the test process on a free loopback port, and a
// player set up as an application would set it up (credentials, live configuration, decoder
// name, buffer time, a hidden SDL window).
//
// Threads: events arrive on the library's threads; the log takes them under its mutex and the
// test thread waits on its condition variable. Every wait has a generous bound, so a slow or
// loaded machine only makes the tests take longer, never fail.
#pragma once

#include <quorix/player/player.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "service_config.h"
#include "service_server.h"

struct SDL_Window;
struct PlayerContext;
namespace quorix::stream {
class PullStream;
}

namespace quorix::integration {

using Clock = std::chrono::steady_clock;

struct StreamFigures {
  int type = -1;  // 0 audio, 1 video
  std::string codec;
  int channels = 0, sample_rate = 0;
  int width = 0, height = 0, render_width = 0, render_height = 0, frame_rate = 0;
};

struct Event {
  enum Kind { kState, kStats, kError, kWaveform } kind = kState;
  Clock::time_point at;
  int state = -1;
  float media_time = 0;
  long long received_bytes = 0;
  float buffered_time = 0;
  std::vector<StreamFigures> streams;
};

class EventLog final : public player::QuorixPlayerListener {
 public:
  void OnAudioWaveform(player::QuorixPlayer*, short) override;
  void OnError(player::QuorixPlayer*, player::QuorixPlayerError*) override;
  void OnStateChanged(player::QuorixPlayer*, player::QuorixPlayerState state) override;
  void OnStats(player::QuorixPlayer*, player::QuorixPlayerStats* stats) override;

  // Waits until `done` holds over the events (called under the log's mutex), at most `limit`.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done,
               std::chrono::milliseconds limit);
  std::vector<Event> Snapshot();
  std::size_t size();

 private:
  void Add(Event event);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool waveform_seen_ = false;
};

// Index of the first state event equal to `state` at or after `from`, or -1.
int FindState(const std::vector<Event>& events, int state, std::size_t from = 0);
// State events only, in order.
std::vector<int> States(const std::vector<Event>& events);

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
