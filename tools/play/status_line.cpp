#include "status_line.h"

#include <algorithm>
#include <cmath>

namespace quorix::play {

const char* StateName(quorix::player::QuorixPlayerState state) {
  switch (state) {
    case quorix::player::QuorixPlayerStatePlaying: return "Playing";
    case quorix::player::QuorixPlayerStateBuffering: return "Buffering";
    case quorix::player::QuorixPlayerStateStopped: return "Stopped";
  }
  return "Unknown";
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
    const int cells = std::clamp(static_cast<int>(std::lround((db - kFloorDb) / -kFloorDb * kCells)), 0, kCells);
    meter.append(static_cast<std::size_t>(cells), '#');
    meter.append(static_cast<std::size_t>(kCells - cells), ' ');
    std::snprintf(db_text, sizeof db_text, "] %d dB", static_cast<int>(std::lround(db)));
  }
  return meter + db_text;
}

std::string FormatStatus(const PlayerSnapshot& s) {
  char text[256];
  char size[32];
  if (s.width > 0 && s.height > 0) std::snprintf(size, sizeof size, "%dx%d", s.width, s.height);
  else std::snprintf(size, sizeof size, "-");
  std::snprintf(text, sizeof text, "%-9s  %-9s  %3d fps  %6.0f kbit/s  buffered %5.0f ms  dropped %lld  audio %s",
                StateName(s.state), size, s.fps, s.kbit_per_s, s.buffered_ms, s.dropped_frames,
                LevelMeter(s.level_peak).c_str());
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
