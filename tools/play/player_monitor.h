// What quorix-play knows about its player: the listener that collects state changes, the
// once-a-second statistics and the waveform level, for the status line and the summary.
//
// Threads: the On* callbacks run on the library's network, statistics, presentation, audio
// playout and audio render threads, several at once; every field they write is a std::atomic,
// but for the video codec text, which a mutex held for one short copy guards. Read() and
// video_codec() run on the application's thread.
#pragma once

#include <quorix/player/player.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace quorix::play {

// One consistent-enough view for the status line (each field is read atomically on its own).
struct PlayerSnapshot {
  quorix::player::QuorixPlayerState state = quorix::player::QuorixPlayerStateStopped;
  int width = 0, height = 0;  // decoded picture, pixels
  int fps = 0;                // frames handed to the decoder during the last interval
  double kbit_per_s = 0;      // media received during the last interval
  double buffered_ms = 0;
  long long dropped_frames = 0;
  long long dropped_audio_packets = 0;
  double media_time = 0;            // seconds
  int level_peak = 0;               // largest |waveform level| since the previous Read, 0..32768
  bool sound_played = false;        // an audio packet was played since the previous Read
  std::uint64_t stats_reports = 0;  // periodic reports so far
};

class PlayerMonitor final : public quorix::player::QuorixPlayerListener {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PlayerMonitor(Clock::time_point start) : start_(start) {}

  void OnAudioWaveform(quorix::player::QuorixPlayer* player, short level) override;
  // Writes "quorix-play: error CODE: MESSAGE" to standard error: the library raises it once when
  // a failure begins and again only when it changes.
  void OnError(quorix::player::QuorixPlayer* player,
               quorix::player::QuorixPlayerError* error) override;
  void OnStateChanged(quorix::player::QuorixPlayer* player,
                      quorix::player::QuorixPlayerState state) override;
  void OnStats(quorix::player::QuorixPlayer* player,
               quorix::player::QuorixPlayerStats* stats) override;

  // Takes the level peak (resetting it) and copies the rest. Application thread only.
  PlayerSnapshot Read();

  bool reached_playing() const { return first_playing_ms_.load(std::memory_order_relaxed) >= 0; }
  // A Stopped state was reported. A recording reports it once, at its end (its last picture and
  // sound presented); a live stream whenever a connection ends.
  bool stopped_reported() const { return stopped_reported_.load(std::memory_order_relaxed); }
  // Milliseconds from `start` to the first Playing state, -1 before it.
  std::int64_t first_playing_ms() const {
    return first_playing_ms_.load(std::memory_order_relaxed);
  }
  // Summary figures over the whole run.
  int max_fps() const { return max_fps_.load(std::memory_order_relaxed); }
  // The size of the newest picture decoded, 0x0 before the first. A later report without a
  // decoded size (a recording window's first, sent before its pictures are decoded, may be the
  // last report of the run) leaves it.
  int picture_width() const { return picture_size_.load(std::memory_order_relaxed) >> 16; }
  int picture_height() const { return picture_size_.load(std::memory_order_relaxed) & 0xFFFF; }
  std::uint64_t total_bytes() const { return total_bytes_.load(std::memory_order_relaxed); }
  std::uint64_t waveform_events() const { return waveform_events_.load(std::memory_order_relaxed); }
  // The video codec name of the latest report that carried a video stream ("H.264", "AV1", with
  // the library's note in parentheses when it has one); empty before.
  std::string video_codec() const;

 private:
  const Clock::time_point start_;
  std::atomic<int> state_{quorix::player::QuorixPlayerStateStopped};
  std::atomic<std::int64_t> first_playing_ms_{-1};
  std::atomic<bool> stopped_reported_{false};
  std::atomic<int> width_{0}, height_{0}, fps_{0}, max_fps_{0};
  std::atomic<int> picture_size_{0};  // width << 16 | height, one value so the two agree
  std::atomic<long long> interval_bytes_{0};
  std::atomic<std::uint64_t> total_bytes_{0};
  std::atomic<float> buffered_ms_{0}, media_time_{0};
  std::atomic<long long> dropped_frames_{0}, dropped_audio_{0};
  std::atomic<int> level_peak_{0};
  std::atomic<std::uint64_t> waveform_events_{0};
  std::atomic<std::uint64_t> periodic_reports_{0};
  std::uint64_t waveform_events_at_read_ = 0;  // Read's own: application thread only
  mutable std::mutex codec_mutex_;
  std::string video_codec_;  // guarded by codec_mutex_
};

}  // namespace quorix::play
