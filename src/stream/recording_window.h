// The window of a recording the session asks for next, with what moves it: the selection before
// each request, the advance after a completed window, the pass over a stretch that keeps ending
// a window early, a seek's restart, and the byte rate that caps a window's length to the lead.
//
// Threads: the network thread selects, advances and reads it; a Seek on the application's thread
// restarts it while a reception may still run. Every call takes the one mutex, so each sees a
// whole window. A restart changes the generation: a reception that read the generation before
// the restart cannot advance or pass the new window.
//
// Ownership: one per session object (PullStream), for its whole life.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/mutex.h"
#include "stream/playback_window.h"

namespace quorix::stream {

class RecordingWindow {
 public:
  // Seek that restarts the session: exponent 1, start `start_s` (seconds; a start at or past the
  // recording's end plays its last second), end 0. The generation changes.
  void Restart(std::int64_t start_s);
  PlaybackWindow Snapshot() const;
  // Caps the next window's length by the byte rate and runs the window selection.
  WindowSelection Select();
  // The recording's length as the description gave it (ms).
  void SetDuration(std::int64_t duration_ms);
  // Changes with every Restart.
  std::uint64_t generation() const;
  // Window start becomes window end and the exponent grows by one, unless a restart came after
  // `generation` was read. true when the window advanced.
  bool Advance(std::uint64_t generation);
  // A reception of the window at `generation` ended before the window was complete, for
  // `reason` after `reached_s` whole seconds of sound. true when this was the second such end of
  // the same window at the same point and the window start moved past it (PassRepeatedDamage).
  bool NoteIncomplete(std::uint64_t generation, int reason, std::int64_t reached_s);
  // Whether the window has reached the recording's end: nothing is left to ask for.
  bool AtEnd() const;
  // A completed window of `seconds` brought `bytes` of media: the byte rate the length cap uses.
  void NoteRate(std::int64_t bytes, std::int64_t seconds);

 private:
  mutable platform::Mutex mutex_;
  PlaybackWindow window_ QUORIX_GUARDED_BY(mutex_);
  WindowDamage damage_ QUORIX_GUARDED_BY(mutex_);
  std::uint64_t generation_ QUORIX_GUARDED_BY(mutex_) = 0;
  std::atomic<double> bytes_per_second_{0.0};
};

}  // namespace quorix::stream
