#include "status_line.h"

#include <algorithm>
#include <cmath>

namespace quorix::play {

const char* StateName(quorix::player::QuorixPlayerState state) {
  switch (state) {
    case quorix::player::QuorixPlayerStatePlaying:
      return "Playing";
    case quorix::player::QuorixPlayerStateBuffering:
      return "Buffering";
    case quorix::player::QuorixPlayerStateStopped:
      return "Stopped";
  }
  return "Unknown";
}

const char* ShownState(const PlayerSnapshot& s) {
  if (s.state == quorix::player::QuorixPlayerStateStopped && s.sound_played) {
    return StateName(quorix::player::QuorixPlayerStatePlaying);
  }
  return StateName(s.state);
}

std::string LevelMeter(int level_peak) {
  constexpr int kCells = 10;
  constexpr double kFloorDb = -60.0;
  const int level = std::clamp(level_peak, 0, 32768);
  std::string meter = "[";
  char db_text[16];
  if (level == 0) {
    meter.append(kCells, ' ');
    std::snprintf(db_text, sizeof db_text, "] -inf dB");
  } else {
    const double db = 20.0 * std::log10(static_cast<double>(level) / 32768.0);
    const int cells =
        std::clamp(static_cast<int>(std::lround((db - kFloorDb) / -kFloorDb * kCells)), 0, kCells);
    meter.append(static_cast<std::size_t>(cells), '#');
    meter.append(static_cast<std::size_t>(kCells - cells), ' ');
    std::snprintf(db_text, sizeof db_text, "] %d dB", static_cast<int>(std::lround(db)));
  }
  return meter + db_text;
}

std::string FormatStatus(const PlayerSnapshot& s) {
  char size[32] = "-", fps[16] = "-", kbit[16] = "-", buffered[16] = "-";
  if (s.width > 0 && s.height > 0) std::snprintf(size, sizeof size, "%dx%d", s.width, s.height);
  // The interval figures describe a connected session; once the library reports Stopped they
  // are a past session's, and a recording played from its download has none.
  if (s.state != quorix::player::QuorixPlayerStateStopped) {
    std::snprintf(fps, sizeof fps, "%d", s.fps);
    std::snprintf(kbit, sizeof kbit, "%.0f", s.kbit_per_s);
    std::snprintf(buffered, sizeof buffered, "%.0f", s.buffered_ms);
  }
  char text[256];
  std::snprintf(
      text, sizeof text, "%-9s  %-9s  %3s fps  %6s kbit/s  buffered %5s ms  dropped %lld  audio %s",
      ShownState(s), size, fps, kbit, buffered, s.dropped_frames, LevelMeter(s.level_peak).c_str());
  return text;
}

void StatusLine::Show(const PlayerSnapshot& s, double elapsed_seconds) {
  if (in_place_) {
    // \x1b[K clears what a longer previous line left behind.
    std::fprintf(out_, "\r%6.1f s  %s\x1b[K", elapsed_seconds, FormatStatus(s).c_str());
    std::fflush(out_);
    line_open_ = true;
    return;
  }
  level_since_line_ = std::max(level_since_line_, s.level_peak);
  // A line per statistics report; and at least one a second when none come (a recording's
  // windows arrive in bursts, and the library reports only while a session is established).
  if (s.stats_reports == reports_shown_ && elapsed_seconds - last_line_seconds_ < 1.0) return;
  reports_shown_ = s.stats_reports;
  last_line_seconds_ = elapsed_seconds;
  PlayerSnapshot shown = s;
  shown.level_peak = level_since_line_;
  level_since_line_ = 0;
  std::fprintf(out_, "%6.1f s  %s\n", elapsed_seconds, FormatStatus(shown).c_str());
  std::fflush(out_);
}

void StatusLine::Finish() {
  if (line_open_) std::fputc('\n', out_);
  line_open_ = false;
  std::fflush(out_);
}

}  // namespace quorix::play
