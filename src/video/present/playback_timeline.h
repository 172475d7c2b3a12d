// The pictures of a recording on its timeline: a data structure under one lock, with no thread of
// its own. The reception thread pushes access units (NAL units or temporal units, several per
// picture when a picture has several slices) in decoding order; they are unwrapped from the
// 32-bit RTP clock onto the 64-bit timeline (90 kHz), staged, and released into the kept queue in
// batches of 100 * 2^k units (k at most 8) or when the window's last unit arrives. The
// presentation thread asks which unit to decode next for a given play position (the sound's, or
// none), decodes it outside the lock, and reports it done; units more than the seek-back horizon
// behind the play position are released (a key picture to decode from is kept).
//
// Reordering: a sender stamps each unit with its picture's presentation time, so with B-frames
// the play times go back and forth in decoding order (a later reference picture comes before the
// pictures shown ahead of it). A unit is due for decoding when the earliest play time among it
// and the units just after it (kReorderUnits) is: the decoder needs it then to hand on that
// earlier picture. Units stamped in decoding order rise, and are due at their own play time.
//
// Pictures: a unit starts a picture when its play time differs from the unit before it. Jumps
// (forward seeks, decoding that fell behind, backward seeks) always land on the first unit of a
// key picture, so every slice of the picture reaches the decoder.
//
// Windows: every window re-anchors the unwrap on the description's first video position. A window
// that continues the one before it may start with pictures already kept (the service sends a
// window's pictures from the key frame at or before its start, so that a restarted window can be
// decoded at once); such units, at or before the newest kept play time, are dropped on arrival.
//
// Threads: every public function takes the lock; any thread. The caller that borrowed a unit
// through Next owns that borrow until Done, and a Reset meanwhile parks the unit until then.
// Units: play times in 90 kHz ticks, bytes are encoded data bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/mutex.h"
#include "video/decode/decoder_types.h"
#include "video/decode/media_clock.h"
#include "video/decode/media_frame.h"

namespace quorix::platform {
class Event;
}

namespace quorix::video {

class PlaybackTimeline {
 public:
  static constexpr std::int64_t kTicksPerSecond = kVideoClockHz;
  // What is kept behind the play position: this much, plus the units back to a key picture at
  // or before it, so that a short seek back decodes from memory.
  static constexpr std::int64_t kHistoryTicks = 5 * kTicksPerSecond;
  static constexpr int kMaxBatchExponent = 8;
  static constexpr std::size_t kFirstBatch = 100;
  // How far ahead in decoding order a picture shown earlier may sit (units): more than a
  // decoder's deepest reordering (16 pictures) at a few slices each.
  static constexpr std::size_t kReorderUnits = 64;
  // Staged units are released beyond this many bytes (32 MiB), whatever the batch count says, so
  // a window of large units cannot pile up unplayable.
  static constexpr std::uint64_t kStagingByteLimit = std::uint64_t{32} << 20;

  // What the presentation thread is to do next.
  struct Pick {
    enum Kind {
      kDecode,  // decode `frame` (borrowed until Done), and draw it when `draw`
      kWait,    // the unit at the read position is not due yet: wait `wait_ms`
      kEmpty,   // nothing at the read position: the download has not caught up
      kEnded,   // nothing at the read position and the recording's last unit is kept
    };
    Kind kind = kEmpty;
    const MediaFrame* frame = nullptr;
    bool draw = true;
    std::uint32_t wait_ms = 0;
    bool rewound = false;  // the read position jumped back: nothing is shown since the jump
  };

  // `held_bytes` counts the encoded bytes held in both queues (borrowed; outlives the timeline).
  explicit PlaybackTimeline(std::atomic<std::uint64_t>* held_bytes) : held_bytes_(held_bytes) {}
  PlaybackTimeline(const PlaybackTimeline&) = delete;
  PlaybackTimeline& operator=(const PlaybackTimeline&) = delete;

  // `codec` tells key pictures apart: H.264 by an IDR slice, AV1 by a unit that starts with a
  // sequence header; with no codec every unit stands alone.
  void set_codec(VideoCodecType codec) { codec_.store(codec, std::memory_order_relaxed); }
  // Set while the presentation waits or moves, so a reader held back by the lead wakes up.
  // Borrowed; set before use, null to stop.
  void set_progress_event(platform::Event* event) {
    progress_.store(event, std::memory_order_release);
  }

  // --- reception thread ---
  // The playback clock a description sets: the next re-anchored unit sits at `start`, and the
  // window ends at `window_end` (90 kHz timeline; 0: no end known).
  void Anchor(std::int64_t start, std::int64_t window_end) {
    running_position_.store(start, std::memory_order_relaxed);
    window_end_.store(window_end, std::memory_order_relaxed);
  }
  // The next unit is placed at the anchor rather than one step after the unit before it (every
  // reception of a window starts so).
  void ReanchorOnNextUnit() { first_frame_.store(true, std::memory_order_relaxed); }
  // Unwraps, stages and, on a batch or the window end, releases into the kept queue. Returns
  // false when the unit was dropped (already kept from the window before).
  bool Push(MediaFramePtr frame);
  // Moves whatever is staged into the kept queue now.
  void Flush();
  // The recording's last window is kept whole: at the end of the queue the presentation has
  // ended rather than run dry. Cleared by Reset.
  void MarkRecordingEnd();

  // --- presentation thread ---
  // `position_s`: the play position to follow (seconds on the recording's timeline), or none
  // (pace by the units' own timestamps). `last_shown_s`: play time of the unit last decoded and
  // drawn since the last jump, or none. `ahead`: the unit at the read position is decoded even
  // before it is due (the decoder holds a picture back until more units come, and the caller
  // waits for the picture's own time instead).
  Pick Next(std::optional<double> position_s, std::optional<double> last_shown_s,
            bool ahead = false);
  // The borrowed unit was decoded: the read position moves past it (or a reset parked it).
  void Done();

  // --- any thread ---
  // Empties both queues, returns the read position to the start; the next unit starts the
  // timeline again.
  void Reset();
  // Releases units more than the history behind `position_ticks` (and behind the read position).
  void ReleaseBehind(std::int64_t position_ticks);
  // Timeline range of the kept units (staged ones not included); false when none.
  bool KeptRange(std::int64_t* first_ticks, std::int64_t* last_ticks);
  // Newest play time kept or staged; false when none.
  bool Newest(std::int64_t* ticks);
  // Play time of the unit at the read position (or the last one when all were read); false when
  // nothing is kept.
  bool ReadTime(std::int64_t* ticks);
  // Whether the presentation has read everything kept and staged.
  bool ReadToEnd();
  // Encoded bytes held in both queues.
  std::uint64_t held_bytes() const { return held_bytes_->load(std::memory_order_relaxed); }
  // Whether a unit at or beyond the window end arrived since the last ClearWindowEnd.
  bool window_end_reached() const { return window_end_reached_.load(std::memory_order_acquire); }
  void ClearWindowEnd() { window_end_reached_.store(false, std::memory_order_relaxed); }

  // The anchor the description set (or where the unwrap has run to) and the window's end.
  std::int64_t running_position() const {
    return running_position_.load(std::memory_order_relaxed);
  }
  std::int64_t window_end() const { return window_end_.load(std::memory_order_relaxed); }

  std::size_t size();
  std::size_t read_position();
  int batch_exponent();

 private:
  bool IsKey(const MediaFrame& frame) const;
  // First unit of the picture that unit `i` belongs to.
  std::size_t PictureStart(std::size_t i) const;
  // Index of the next unit that belongs to a later picture than unit `i` (or size()).
  std::size_t NextPicture(std::size_t i) const;
  // When unit `i` is due for decoding: the earliest play time of it and the kReorderUnits - 1
  // kept units after it (see Reordering above).
  std::int64_t DecodeDue(std::size_t i) const;
  void FlushLocked();
  void ReleaseBehindLocked(std::int64_t position_ticks);
  void Progress();

  // The unwrap of the 32-bit RTP clock into the 64-bit timeline: written by the reception
  // thread (Anchor, ReanchorOnNextUnit, Push, Reset between receptions); atomic because the
  // statistics and tests read them.
  std::atomic<std::int64_t> running_position_{0};
  std::atomic<std::uint32_t> last_timestamp_{0};
  std::atomic<bool> first_frame_{true};
  std::atomic<std::int64_t> window_end_{0};
  std::atomic<VideoCodecType> codec_{VideoCodecType::None};
  std::atomic<platform::Event*> progress_{nullptr};
  std::atomic<std::uint64_t>* held_bytes_;
  std::atomic<bool> window_end_reached_{false};

  platform::Mutex lock_;
  std::deque<MediaFramePtr> kept_;        // lock_: in timeline order
  std::deque<MediaFramePtr> staging_;     // lock_
  std::uint64_t staged_bytes_ = 0;        // lock_: bytes in staging_
  std::size_t read_ = 0;                  // lock_: index into kept_
  const MediaFrame* borrowed_ = nullptr;  // lock_
  MediaFramePtr orphan_;                  // lock_: borrowed when a reset came
  int batch_exponent_ = 0;                // lock_; never reset
  bool recording_end_ = false;            // lock_
  // Newest play time pushed since the last reset; the drop limit of a continuing window.
  std::optional<std::int64_t> newest_pushed_;       // lock_
  std::optional<std::int64_t> continuation_limit_;  // lock_
};

}  // namespace quorix::video
