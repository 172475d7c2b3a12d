// The packet queue of a recording: packets stage until their window (or a batch of them) is
// complete, then become playable; played packets stay for seeking back within a horizon; a seek
// inside the queue moves the read position; gaps in the sound are filled with silence; the
// recording's end plays out padded with silence. It also holds what the output's side publishes
// for everyone else: the audio clock, the position, whether the output starved and whether the
// PCM ran dry.
//
// Units: play times and positions in 48 kHz samples (the units of the audio RTP timestamps);
// PCM 48 kHz stereo 16-bit, 4 bytes per sample frame.
//
// Threads: the reception (network) thread pushes, flushes, marks the end and resets; the
// session's threads read the lead (NewestPlayTime, held_bytes, Drained); an application thread
// seeks; the output's render thread takes the next step (Next) and publishes (Publish). One lock,
// never held while calling out of this object; the decoder and the PCM buffer handed to Next
// belong to the render thread and take no lock.
//
// A reset makes a new generation: the render thread learns of it in its next call and clears its
// PCM, and what it publishes for an older generation is ignored, so the clock never goes back to
// sound from before the newest reset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "audio/audio_decoder.h"
#include "audio/pcm_buffer.h"
#include "platform/mutex.h"
#include "video/decode/media_clock.h"
#include "video/decode/media_frame.h"

namespace quorix::audio {

class RecordingQueue {
 public:
  // Played packets are kept for seeking back; beyond 30 minutes of them the oldest played ones go
  // (a seek before them restarts the session, as a seek outside the queue always does), and
  // beyond 64 MiB of them (packets larger than sound needs).
  static constexpr std::size_t kMaxPackets = 90000;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  // Staged packets become playable in batches of this many (one second of sound), and at the
  // window's last packet.
  static constexpr std::size_t kBatchPackets = 50;
  // Played packets more than this far (48 kHz samples) behind the last played one are released; a
  // seek back beyond them restarts the session.
  static constexpr std::int64_t kHistorySamples = 5 * video::kAudioClockHz;
  // One 20 ms packet, and the silence between packets (samples) beyond which the sound has a gap
  // that is filled with silence.
  static constexpr std::int64_t kPacketSamples = 960;
  static constexpr std::int64_t kGapSamples = 2 * kPacketSamples;
  // The clock while nothing has been handed to the output since the last reset or rewind.
  static constexpr std::int64_t kNoClock = -1;

  // --- reception (network) thread ---
  // Stages `frame` (play_time set, not null). `anchored`: the description set the play time of
  // this window's first packet, so packets of a window that repeats ones already kept are
  // dropped. `window_end`: play time of the requested window's last packet (0: unknown); a packet
  // at or beyond it makes the window playable and complete.
  void Push(video::MediaFramePtr frame, bool anchored, std::int64_t window_end);
  // Makes whatever is staged playable now (the recording's last window).
  void FlushStaging();
  // The recording's last packet is queued: at the end of the queue the rest of the PCM plays out
  // padded with silence.
  void MarkRecordingEnd() { recording_end_.store(true, std::memory_order_relaxed); }
  // Set when a window became playable; cleared by the session and by Reset.
  bool window_complete() const { return window_complete_.load(std::memory_order_acquire); }
  void clear_window_complete() { window_complete_.store(false, std::memory_order_relaxed); }
  // Releases both queues and every position, the seek target, the flags and the clock, and
  // starts a new generation. Waits only for a step in progress.
  void Reset();
  // Before the output starts: reading starts at the front and the clock is unset.
  void Rewind();
  // Releases the playable packets (not the staged ones): the pipeline stops.
  void ReleasePlayable();
  // Releases everything queued (the pipeline is destroyed).
  void ReleaseAll();

  // --- any thread ---
  // Newest play time pushed (staged or queued) since the last reset; false when none.
  bool NewestPlayTime(std::int64_t* play_time) const;
  // Encoded bytes of the packets held, staged and playable.
  std::uint64_t held_bytes() const;
  std::size_t playable_packets() const;
  // Every playable packet was played and the PCM handed to the output.
  bool Drained() const;
  // The output wanted sound and no packet was there since a packet last played.
  bool starved() const { return starved_.load(std::memory_order_relaxed); }
  // The recording position of the first sample most recently handed to the output, kNoClock
  // until sound has gone out after the last reset or rewind.
  std::int64_t clock() const { return clock_.load(std::memory_order_acquire); }
  // The same in seconds; 0 when there is none.
  float position() const { return position_.load(std::memory_order_relaxed); }
  void ZeroPosition() { position_.store(0.0f, std::memory_order_relaxed); }

  // --- application thread ---
  // Makes the first playable packet whose play time in seconds (play_time / 48000 as a float) is
  // at least `target_seconds` the seek target: the sound goes on after it. false when no packet
  // is that late, or the target lies before what is kept.
  bool Seek(float target_seconds);

  // --- output render thread ---
  struct Step {
    enum Kind : std::int32_t {
      kNewGeneration,  // a reset happened: clear the PCM (end 0) and ask again
      kWait,           // nothing playable: silence now, the PCM is kept
      kSilence,        // a gap was filled with silence
      kPlayed,         // a packet was decoded into the PCM (level set)
      kSkipped,        // a packet repeating the last played one was passed over
    } kind = kWait;
    std::uint64_t generation = 0;
    std::int16_t level = 0;  // waveform level of the packet played
  };
  // One step towards `want_bytes` of PCM in `pcm` (whose content is of `generation`): decodes the
  // next packet with `decoder`, or fills a gap, or tells why not. At the recording's end a wait
  // pads what is left with silence up to `want_bytes`.
  Step Next(std::uint64_t generation, std::int32_t want_bytes, PcmBuffer* pcm,
            AudioDecoder* decoder);
  // After a device buffer: whether the PCM is now empty, and (when sound went out) the clock of
  // its first sample. Ignored, and false, when a reset made a newer generation meanwhile;
  // `*current` is then that generation, whose PCM starts empty.
  bool Publish(std::uint64_t generation, bool pcm_empty, std::optional<std::int64_t> clock,
               std::uint64_t* current);

 private:
  using FrameQueue = std::deque<video::MediaFramePtr>;

  void FlushStagingLocked() QUORIX_REQUIRES(lock_);
  // Moves both queues out (for release after the lock) and zeroes their byte counts.
  void TakeAllLocked(FrameQueue* staging, FrameQueue* packets) QUORIX_REQUIRES(lock_);
  void TrimPlayedLocked() QUORIX_REQUIRES(lock_);

  mutable platform::Mutex lock_;
  FrameQueue staging_ QUORIX_GUARDED_BY(lock_);
  FrameQueue packets_ QUORIX_GUARDED_BY(lock_);
  std::size_t staging_bytes_ QUORIX_GUARDED_BY(lock_) = 0;
  std::size_t packets_bytes_ QUORIX_GUARDED_BY(lock_) = 0;
  // Newest play time pushed since the reset, and the drop limit of a window that repeats packets
  // already kept.
  std::optional<std::int64_t> newest_pushed_ QUORIX_GUARDED_BY(lock_);
  std::optional<std::int64_t> continuation_limit_ QUORIX_GUARDED_BY(lock_);
  std::int64_t read_position_ QUORIX_GUARDED_BY(lock_) = 0;
  std::int64_t last_played_ QUORIX_GUARDED_BY(lock_) = 0;
  // Nothing played since the reset: the first packet always plays.
  bool played_any_ QUORIX_GUARDED_BY(lock_) = false;
  std::int64_t seek_read_position_ QUORIX_GUARDED_BY(lock_) = 0;
  std::int64_t seek_last_played_ QUORIX_GUARDED_BY(lock_) = 0;
  bool seek_pending_ QUORIX_GUARDED_BY(lock_) = false;
  std::uint64_t generation_ QUORIX_GUARDED_BY(lock_) = 0;
  bool pcm_empty_ QUORIX_GUARDED_BY(lock_) = true;

  // Written by this object's calls (under the lock where they go with queue state), read without.
  std::atomic<bool> window_complete_{false};
  std::atomic<bool> recording_end_{false};
  std::atomic<bool> starved_{false};
  std::atomic<std::int64_t> clock_{kNoClock};
  std::atomic<float> position_{0.0f};
};

}  // namespace quorix::audio
