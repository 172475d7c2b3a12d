// The one-line status of a playing player: state, picture size, frame rate, bit rate, buffered
// time, dropped frames and an audio level meter. On a terminal it is rewritten in place; into a
// pipe or file it becomes one plain line per statistics report, so scripts can read it.
#pragma once

#include <cstdio>
#include <string>

#include "player_monitor.h"

namespace quorix::play {

const char* StateName(quorix::player::QuorixPlayerState state);

// The meter: ten cells spanning -60..0 dBFS of the library's waveform level (the packet's signed
// mean sample value times two), then the level in dB, "-inf" for silence.
std::string LevelMeter(int level_peak);

// The state the line shows: the library's, except that a Stopped player whose sound still plays
// shows as Playing. A recording's window usually arrives whole long before it is heard; the
// library reports Stopped when that window's connection ends and plays on from what it
// downloaded, and the line should tell what the user hears, not what the network does.
const char* ShownState(const PlayerSnapshot& s);

// "Playing  640x360  25 fps  812 kbit/s  buffered 480 ms  dropped 0  audio [#####     ] -12 dB"
std::string FormatStatus(const PlayerSnapshot& s);

class StatusLine {
 public:
  // `out` is borrowed; `in_place` rewrites one line with a carriage return (terminals only).
  StatusLine(std::FILE* out, bool in_place) : out_(out), in_place_(in_place) {}

  // Shows `s` at `elapsed_seconds`. Plain output writes a line when a new statistics report
  // arrived since the last line (so each line describes one interval), or after a second
  // without one.
  void Show(const PlayerSnapshot& s, double elapsed_seconds);
  // Ends the in-place line so what follows starts on a fresh line.
  void Finish();

 private:
  std::FILE* out_;
  bool in_place_;
  bool line_open_ = false;
  std::uint64_t reports_shown_ = 0;
  double last_line_seconds_ = 0;
  int level_since_line_ = 0;  // peak kept between plain lines, which are a second apart
};

}  // namespace quorix::play
