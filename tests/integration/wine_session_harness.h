// What the Windows end-to-end tests share under Wine: a listener that records every event with
// the moment it arrived, a real Win32 window for the Direct3D 11 picture, the endpoint of the
// quorix-service the runner started natively on Linux (its port in an environment variable), and
// a player set up as a Windows application sets it up.
//
// Threads: events arrive on the library's threads; the log takes them under its mutex. The test
// thread owns the window, so its waits keep pumping the window's messages (a Win32 window whose
// thread never reads its queue can stall calls from the library's presentation thread). Every
// wait has a generous bound, so a slow or loaded machine only makes the tests take longer.
#pragma once

#include <quorix/player/player.hpp>

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorix::wine_e2e {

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
  std::vector<StreamFigures> streams;
};

class EventLog final : public player::QuorixPlayerListener {
 public:
  void OnAudioWaveform(player::QuorixPlayer*, short level) override;
  void OnError(player::QuorixPlayer*, player::QuorixPlayerError*) override;
  void OnStateChanged(player::QuorixPlayer*, player::QuorixPlayerState state) override;
  void OnStats(player::QuorixPlayer*, player::QuorixPlayerStats* stats) override;

  std::vector<Event> Snapshot();
  // Largest waveform level reported so far (the levels of the played audio packets).
  int max_waveform_level();

 private:
  void Add(Event event);

  std::mutex mutex_;
  std::vector<Event> events_;
  bool waveform_seen_ = false;
  int max_waveform_level_ = 0;
};

// Polls `done` every 10 ms while dispatching this thread's window messages; false when `limit`
// passed first.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Index of the first state event equal to `state` at or after `from`, or -1.
int FindState(const std::vector<Event>& events, int state, std::size_t from = 0);
std::vector<int> States(const std::vector<Event>& events);
const StreamFigures* VideoOf(const Event& e);
const StreamFigures* AudioOf(const Event& e);
// A statistics report with all fields zero and no streams: what starts every session attempt.
bool IsReset(const Event& e);

// The loopback port of a service the runner started, from the environment variable `name`;
// 0 when missing or malformed.
int ServicePort(const char* name);

// A visible top-level window of the given client size, owned by the creating thread.
class TestWindow {
 public:
  TestWindow(int width, int height);
  ~TestWindow();
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// A player pointed at the live stream "demo" of the service on `port`, with OpenH264 chosen from
// the decoder list Init built, drawing into `window`. The endpoint override is process-wide: one TestPlayer at a time.
class TestPlayer {
 public:
  TestPlayer(int port, HWND window);
  ~TestPlayer();
  bool ready() const { return ready_; }
  player::QuorixPlayer& player() { return *player_; }
  EventLog& log() { return log_; }

 private:
  EventLog log_;
  std::unique_ptr<player::QuorixPlayer> player_;
  bool ready_ = false;
};

// Points the library's sessions at 127.0.0.1:port, and back at the build's endpoint at the end.
class EndpointOverride {
 public:
  explicit EndpointOverride(int port);
  ~EndpointOverride();
};

}  // namespace quorix::wine_e2e
