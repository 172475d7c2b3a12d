// The order and timestamps in which a connection sends a clip's units. Video units follow each
// other every frame_ticks (90 kHz); audio packets by their sample counts (48 kHz); the clip
// repeats with its period, and the two media are merged by position.
//
// Live: positions count from when the channel began, so a reconnecting client sees timestamps
// that continue where the last connection left off, and it goes on forever.
// Recording: a recording of a given duration is the clip looped; a window [start, end) of it is
// sent with timestamps equal to the positions (clock units), its pictures from the key frame at
// or before its start, and the first and last positions of each medium are what the description
// announces as the window's ranges.
//
// Owned and used by one connection's thread; the clip is shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "clip.h"

namespace quorix::service {

struct TimelineItem {
  bool video = false;
  const std::vector<Bytes>* units = nullptr;  // video: the access / temporal unit
  const Bytes* audio = nullptr;               // audio: the packet
  std::uint32_t rtp_timestamp = 0;
  std::uint64_t media_ticks = 0;  // 90 kHz ticks since the timeline's start (for pacing)
};

struct TimelineRanges {
  // Positions in clock units (48 kHz audio, 90 kHz video); 0 for a medium the window lacks.
  std::int64_t audio_first = 0, video_first = 0, audio_last = 0, video_last = 0;
};

class MediaTimeline {
 public:
  static constexpr std::int64_t kMaxWindowMs = 4096 * 1000;  // bounds one window's work

  static MediaTimeline Live(std::shared_ptr<const Clip> clip, std::uint64_t start_ticks,
                            std::uint32_t video_timestamp_base, std::uint32_t audio_timestamp_base);
  // The window is cut to the recording and to kMaxWindowMs; it may come out empty.
  static MediaTimeline Window(std::shared_ptr<const Clip> clip, std::int64_t start_ms,
                              std::int64_t end_ms, std::int64_t duration_ms);

  std::optional<TimelineItem> Next();
  TimelineRanges ranges() const;

 private:
  MediaTimeline() = default;
  std::uint64_t AudioSamples(std::uint64_t g) const;  // 48 kHz position of audio packet g
  std::uint64_t AudioIndexAtOrAfter(std::uint64_t ticks) const;
  bool AudioBefore(std::uint64_t g, std::uint64_t ticks) const;  // position(g) < ticks (90 kHz)

  std::shared_ptr<const Clip> clip_;
  std::uint64_t start_ticks_ = 0;
  std::uint64_t end_ticks_ = UINT64_MAX;  // exclusive; UINT64_MAX: live, no end
  std::uint64_t audio_per_period_ = 0;    // audio packets that start within one period
  std::uint64_t next_video_ = 0;          // global video unit index
  std::uint64_t first_video_ = 0;         // recording: the window's first video unit
  std::uint64_t next_audio_ = 0;          // global audio packet index
  std::uint32_t video_base_ = 0, audio_base_ = 0;
};

}  // namespace quorix::service
