// What a player's listener saw, for the session tests on Linux and under Wine: every event with
// the moment it arrived, and the lookups the tests make over such a log. Public API only.
//
// Threads: events arrive on the library's threads; the log takes them under its mutex, and a
// test thread reads copies (Snapshot) or waits on its condition variable (WaitFor).
#pragma once

#include <quorix/player/player.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "c_recorder.h"

namespace quorix::integration {

using Clock = std::chrono::steady_clock;

struct StreamFigures {
  int type = -1;  // 0 audio, 1 video
  std::string codec;
  int channels = 0, sample_rate = 0;
  int width = 0, height = 0, render_width = 0, render_height = 0, frame_rate = 0;
  long long dropped = 0;  // audio: dropped packets; video: dropped frames
};

struct Event {
  enum Kind { kState, kStats, kError, kWaveform } kind = kState;
  Clock::time_point at;
  int state = -1;
  float media_time = 0;  // seconds
  long long received_bytes = 0;
  float buffered_time = 0;  // seconds
  std::vector<StreamFigures> streams;
  int error_code = 0;  // kError: the code and the message the error object held during the call
  std::string error_message;
};

class EventLog final : public player::QuorixPlayerListener {
 public:
  void OnAudioWaveform(player::QuorixPlayer*, short level) override;
  void OnError(player::QuorixPlayer*, player::QuorixPlayerError*) override;
  void OnStateChanged(player::QuorixPlayer*, player::QuorixPlayerState state) override;
  void OnStats(player::QuorixPlayer*, player::QuorixPlayerStats* stats) override;

  // Waits until `done` holds over the events (called under the log's mutex), at most `limit`.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& done,
               std::chrono::milliseconds limit);
  std::vector<Event> Snapshot();
  std::size_t size();
  // Largest waveform level reported so far (the levels of the played audio packets).
  int max_waveform_level();

 private:
  void Add(Event event);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  bool waveform_seen_ = false;
  int max_waveform_level_ = 0;
};

// Index of the first state event equal to `state` at or after `from`, or -1.
int FindState(const std::vector<Event>& events, int state, std::size_t from = 0);
// State events only, in order.
std::vector<int> States(const std::vector<Event>& events);
const StreamFigures* VideoOf(const Event& e);
const StreamFigures* AudioOf(const Event& e);
int CountIf(const std::vector<Event>& events, bool (*pred)(const Event&), std::size_t from = 0);

// A statistics report with all fields zero and no streams: what starts every session attempt.
bool IsReset(const Event& e);
// A statistics report whose video stream has a decoded size.
bool IsDecodedVideoReport(const Event& e);
// A statistics report whose video stream has an area drawn in the window: one that comes after
// the surface's first draw.
bool IsDrawnVideoReport(const Event& e);
bool IsError(const Event& e);
bool IsWaveform(const Event& e);

double Milliseconds(Clock::duration d);

// The sizes a first attempt at the live H.264 + Opus stream must report.
struct ExpectedPicture {
  int width = 0, height = 0;                // decoded
  int render_width = 0, render_height = 0;  // drawn in the window
};

// The checks every platform makes on the first attempt of a live session that reached Playing
// with a drawn report: Reset first, Established (Opus 48 kHz stereo and H.264) before
// Buffering, Buffering before Playing, periodic reports with the expected sizes (the drawn area
// from the first draw on), bytes received, a frame rate near 25 in the median second, and no
// error. GoogleTest failures.
void ExpectAFirstAttemptThatPlays(const std::vector<Event>& events, const ExpectedPicture& picture);

// The checks on what the flat C interface's statistics callback heard during the first attempt
// at the live H.264 + Opus stream: Reset first (no streams), then Established (Opus 48 kHz stereo
// and H.264), then periodic reports only, naming H.264, with the decoded size once there is one
// and, when `picture` has a drawn size, that size from the first report with a drawn area on.
// GoogleTest failures.
void ExpectCReportsOfAFirstAttempt(const std::vector<test::CReport>& reports,
                                   const ExpectedPicture& picture);

// The session ended (Stopped) and a new attempt started receiving (Buffering) after it.
bool StoppedThenBuffering(const std::vector<Event>& events);

// The checks on a log for which StoppedThenBuffering holds, after the service closed a live
// session: Buffering before the Stop, a new attempt (its Reset report) between the Stop and the
// next Buffering, at least the 500 ms retry wait between them, and no error. GoogleTest failures.
void ExpectARetryAfterTheWait(const std::vector<Event>& events);

}  // namespace quorix::integration
