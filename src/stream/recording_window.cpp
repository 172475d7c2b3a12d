/*
 * Holds the stretch of a recording to ask for next and moves it on after a completed window, past
 * damage, or to the target of a seek. Select settles the window, Snapshot gives the payload a copy
 * of it, and Advance then starts the next one at its end. Advance and NoteIncomplete compare
 * generations under the same lock as the change, so no restart can slip in between.
 */
#include "stream/recording_window.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "video/present/playback_lead.h"

namespace quorix::stream {

void RecordingWindow::Restart(std::int64_t start_s) {
  std::lock_guard<platform::Mutex> guard(mutex_);
  window_.exponent = 1;
  // A seek to the end of a recording or past it plays the recording's last second, so that its
  // last picture and sound are presented before it reports its end.
  if (PlaybackWindowAtEnd(PlaybackWindow{window_.duration_ms, 1, start_s})) {
    // Rounding up counts a begun second: 12300 ms gives 13, so the start becomes 12, and 800 ms
    // gives 1, so the start becomes 0.
    const auto duration_s =
        static_cast<std::int64_t>(std::ceil(static_cast<float>(window_.duration_ms) / 1000.0f));
    start_s = std::max<std::int64_t>(duration_s - 1, 0);
  }
  window_.start_s = start_s;
  window_.end_s = 0;
  damage_ = WindowDamage{};
  ++generation_;
}

PlaybackWindow RecordingWindow::Snapshot() const {
  std::lock_guard<platform::Mutex> guard(mutex_);
  return window_;
}

WindowSelection RecordingWindow::Select() {
  std::lock_guard<platform::Mutex> guard(mutex_);
  window_.max_length_s =
      video::CapWindowSeconds(INT64_MAX / 2, bytes_per_second_.load(std::memory_order_relaxed));
  return SelectPlaybackWindow(window_);
}

void RecordingWindow::SetDuration(std::int64_t duration_ms) {
  std::lock_guard<platform::Mutex> guard(mutex_);
  window_.duration_ms = duration_ms;
}

std::uint64_t RecordingWindow::generation() const {
  std::lock_guard<platform::Mutex> guard(mutex_);
  return generation_;
}

bool RecordingWindow::Advance(std::uint64_t generation) {
  std::lock_guard<platform::Mutex> guard(mutex_);
  if (generation != generation_) return false;
  // The end must come from a selection made since the last Restart, which sets it to 0.
  window_.start_s = window_.end_s;
  window_.exponent += 1;
  damage_ = WindowDamage{};
  return true;
}

bool RecordingWindow::NoteIncomplete(std::uint64_t generation, int reason, std::int64_t reached_s) {
  std::lock_guard<platform::Mutex> guard(mutex_);
  if (generation != generation_) return false;
  return PassRepeatedDamage(window_, damage_, reason, reached_s);
}

bool RecordingWindow::AtEnd() const {
  std::lock_guard<platform::Mutex> guard(mutex_);
  return PlaybackWindowAtEnd(window_);
}

void RecordingWindow::NoteRate(std::int64_t bytes, std::int64_t seconds) {
  // A count of zero or less keeps the earlier rate and avoids a division by zero.
  if (bytes <= 0 || seconds <= 0) return;
  bytes_per_second_.store(static_cast<double>(bytes) / static_cast<double>(seconds),
                          std::memory_order_relaxed);
}

}  // namespace quorix::stream
