// Choice of the time window a playback request asks for. A recording is fetched in windows of
// 4 * 2^exponent seconds that grow after each completed window (capped at 2048 s), each request
// naming its start and end as comparison filters on the service's timestamps.
//
// Thread: the network thread runs the selection before every request; the record belongs to the
// session object, and whoever rewrites it on a seek must do so while the network thread is idle.
#pragma once

#include <cstdint>
#include <cstdio>

namespace quorix::stream {

// The service's comparison operator codes, by the place they are sent in.
inline constexpr std::int32_t kStartOperatorFirstWindow = 5;
inline constexpr std::int32_t kStartOperatorLaterWindow = 3;
inline constexpr std::int32_t kEndOperator = 6;

inline constexpr std::int32_t kMaxWindowExponent = 8;

struct PlaybackWindow {
  std::int64_t duration_ms = 0;  // length of the recording; 0 while unknown
  std::int32_t exponent = 1;     // window length is 4 * 2^exponent seconds
  std::int64_t start_s = 0;      // start of the next window, seconds
  std::int64_t end_s = 0;        // end of the window last asked for, seconds
  // What the next playback payload carries.
  std::int32_t start_operator = 0;
  std::int64_t start_value_ms = 0;
  std::int32_t end_operator = 0;
  std::int64_t end_value_ms = 0;
};

enum class WindowSelection {
  kFirstWindow,     // duration unknown: the first window was chosen
  kNextWindow,      // a later window was chosen; announce it with WriteSeekLine
  kEndOfRecording,  // nothing left to ask for: stop playing, send nothing
};

// Updates `window` for the next request. For kNextWindow and kEndOfRecording the caller also
// clears the audio pipeline's window-complete flag (a new window is about to be judged).
// A window start at or beyond the recording's end (in whole seconds, rounded up) is the end of
// the recording: a request whose end lies before its start could never complete.
WindowSelection SelectPlaybackWindow(PlaybackWindow& window);

// How the last recording window that ended before it was complete ended. A window that ends
// early twice in a row at the same point for the same reason (a damaged stretch the service
// sends the same way every time) is not asked for a third time: playback continues after the
// damage.
struct WindowDamage {
  bool known = false;
  std::int64_t start_s = 0;    // the window's start when it ended early
  int reason = 0;              // the caller's code for how reception ended
  std::int64_t reached_s = 0;  // whole seconds of sound received from the window's start
};

// Notes that the window at `window.start_s` ended early for `reason` after `reached_s` whole
// seconds of sound (negative counts as 0). On the second such end in a row the window start moves
// to one second past the point reached, but not beyond the window's end (`window.end_s`), and
// true is returned; the window's length (exponent) stays. Otherwise the end is remembered and
// false returned, so the same window is asked for again.
bool PassRepeatedDamage(PlaybackWindow& window, WindowDamage& last, int reason,
                        std::int64_t reached_s);

// Writes the diagnostic line "seek <start> to <end>\n" (seconds) for a chosen later window.
void WriteSeekLine(std::FILE* out, const PlaybackWindow& window);

}  // namespace quorix::stream
