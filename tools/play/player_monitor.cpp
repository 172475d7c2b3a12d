/*
 * Turns the player's callbacks into figures the application can poll. Callbacks store a latest
 * value, raise a maximum or add to a total; Read copies the current figures into a PlayerSnapshot,
 * and the summary getters read the long-run ones. Relaxed ordering is enough because no figure is
 * used to publish another, and the width and height that must agree travel in one atomic.
 */
#include "player_monitor.h"

#include <cstdio>
#include <cstdlib>

namespace quorix::play {

using quorix::player::QuorixPlayer;
using quorix::player::QuorixPlayerState;
using quorix::player::QuorixPlayerStats;
using quorix::player::QuorixPlayerStatsAudioStream;
using quorix::player::QuorixPlayerStatsVideoStream;

namespace {
// Raises target to value without losing a concurrent larger one. A failed exchange reloads seen,
// so with target 5 and value 9, another thread storing 12 first makes the loop stop and keep 12.
template <typename T>
void StoreMax(std::atomic<T>& target, T value) {
  T seen = target.load(std::memory_order_relaxed);
  while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {}
}
}  // namespace

void PlayerMonitor::OnAudioWaveform(QuorixPlayer*, short level) {
  // Widening to int comes before abs, so the lowest short, -32768, gives 32768, which a short
  // could not hold.
  StoreMax(level_peak_, std::abs(static_cast<int>(level)));
  waveform_events_.fetch_add(1, std::memory_order_relaxed);
}

void PlayerMonitor::OnError(QuorixPlayer*, quorix::player::QuorixPlayerError* error) {
  if (error == nullptr) return;
  std::fprintf(stderr, "quorix-play: error %d: %s\n", error->code(), error->message().c_str());
}

void PlayerMonitor::OnStateChanged(QuorixPlayer*, QuorixPlayerState state) {
  state_.store(state, std::memory_order_relaxed);
  if (state == quorix::player::QuorixPlayerStateStopped)
    stopped_reported_.store(true, std::memory_order_relaxed);
  if (state == quorix::player::QuorixPlayerStatePlaying) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
    // The exchange succeeds only while the field still holds -1, so returning to Playing later
    // keeps the first time. A failed exchange overwrites its expected value, hence the local
    // variable.
    std::int64_t unset = -1;
    first_playing_ms_.compare_exchange_strong(unset, now, std::memory_order_relaxed);
  }
}

void PlayerMonitor::OnStats(QuorixPlayer*, QuorixPlayerStats* stats) {
  if (stats == nullptr) return;
  // Established and Reset reports carry no interval figures; a Reset empties the stream list.
  // Only reports with a stream list and a byte count describe a running interval, but the
  // listener cannot see the kind: every report refreshes what it carries.
  const long long bytes = stats->received_bytes();
  interval_bytes_.store(bytes, std::memory_order_relaxed);
  buffered_ms_.store(stats->buffered_time(), std::memory_order_relaxed);
  media_time_.store(stats->media_time(), std::memory_order_relaxed);
  for (quorix::player::QuorixPlayerStatsStream* stream : stats->streams()) {
    if (stream == nullptr) continue;
    // The type number picks the static_cast, so it has to be tested first: 1 is read as video, 0
    // as audio, and other types are skipped.
    if (stream->type() == 1) {
      const auto* video = static_cast<const QuorixPlayerStatsVideoStream*>(stream);
      width_.store(video->width(), std::memory_order_relaxed);
      height_.store(video->height(), std::memory_order_relaxed);
      // The limits make the packed value fit a non-negative int: 15 bits of width above 16 bits of
      // height. For 1280x720 it is 1280 * 65536 + 720 = 83886800, which the getters split again by
      // shift and mask. A zero size leaves the previous picture size in place.
      if (video->width() > 0 && video->height() > 0 && video->width() <= 0x7FFF &&
          video->height() <= 0xFFFF) {
        picture_size_.store(video->width() << 16 | video->height(), std::memory_order_relaxed);
      }
      fps_.store(video->frame_rate(), std::memory_order_relaxed);
      StoreMax(max_fps_, video->frame_rate());
      dropped_frames_.store(video->dropped_frames(), std::memory_order_relaxed);
      // A report without a codec name keeps the earlier one. The lock covers just this copy, since
      // a std::string cannot be read while it is being assigned.
      if (!video->codec_name().empty()) {
        std::lock_guard<std::mutex> guard(codec_mutex_);
        video_codec_ = video->codec_name();
      }
    } else if (stream->type() == 0) {
      const auto* audio = static_cast<const QuorixPlayerStatsAudioStream*>(stream);
      dropped_audio_.store(audio->dropped_packets(), std::memory_order_relaxed);
    }
  }
  // A report with no bytes is not counted as periodic, though its other figures were stored above.
  if (bytes > 0) {
    total_bytes_.fetch_add(static_cast<std::uint64_t>(bytes), std::memory_order_relaxed);
    periodic_reports_.fetch_add(1, std::memory_order_relaxed);
  }
}

std::string PlayerMonitor::video_codec() const {
  std::lock_guard<std::mutex> guard(codec_mutex_);
  return video_codec_;
}

PlayerSnapshot PlayerMonitor::Read() {
  PlayerSnapshot s;
  s.state = static_cast<QuorixPlayerState>(state_.load(std::memory_order_relaxed));
  s.width = width_.load(std::memory_order_relaxed);
  s.height = height_.load(std::memory_order_relaxed);
  s.fps = fps_.load(std::memory_order_relaxed);
  // The interval is about one second, so bytes per interval are bytes per second.
  s.kbit_per_s =
      static_cast<double>(interval_bytes_.load(std::memory_order_relaxed)) * 8.0 / 1000.0;
  s.buffered_ms = buffered_ms_.load(std::memory_order_relaxed);
  s.dropped_frames = dropped_frames_.load(std::memory_order_relaxed);
  s.dropped_audio_packets = dropped_audio_.load(std::memory_order_relaxed);
  s.media_time = media_time_.load(std::memory_order_relaxed);
  // Taking and clearing the peak in one step means a level arriving meanwhile lands either in this
  // snapshot or in the next; a load followed by a store of 0 could erase it.
  s.level_peak = level_peak_.exchange(0, std::memory_order_relaxed);
  // The count is loaded once and used for both the comparison and the remembered value, so an
  // event arriving between these lines is seen by the next Read.
  const std::uint64_t played = waveform_events_.load(std::memory_order_relaxed);
  s.sound_played = played != waveform_events_at_read_;
  waveform_events_at_read_ = played;
  s.stats_reports = periodic_reports_.load(std::memory_order_relaxed);
  return s;
}

}  // namespace quorix::play
