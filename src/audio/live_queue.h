// The live packet queue: received Opus packets waiting for the output, bounded by count and bytes
// (the oldest go first and are counted as dropped); the live decoder, which decodes the oldest
// packets ahead of the output so that the render callback mostly copies PCM that is ready; the
// received-seconds count the buffering waits on; and the statistics reception makes (position,
// packets dropped at the bounds).
//
// Decoding ahead leaves the sound exactly as if every packet were decoded when the output takes
// it: the decoded packets are always the oldest ones, each keeps the decoder state from before
// its decoding, and a packet that goes unplayed (late, at the bounds, cleared) puts that state
// back and makes the packets after it undecoded again, so the decoder only ever carries on from
// the packets that played.
//
// Units: PCM 48 kHz stereo 16-bit; seconds as float.
//
// Threads: the reception thread pushes; the audio playout thread decodes ahead, clears the queue
// at the start of every output cycle and restarts the count when buffering begins; the output's
// render thread takes; Start, Stop and Destroy (reception thread, no output running) open, close
// and clear. One lock, held inside these calls (libopus runs under it, a packet at a time, so a
// push or a take waits at most one packet's decoding) and never while calling out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/live_schedule.h"
#include "audio/pcm_buffer.h"
#include "platform/mutex.h"
#include "video/decode/media_frame.h"

namespace quorix::audio {

class LiveQueue {
 public:
  // Beyond 30 s of sound (15 times the largest buffer time) packets are dropped oldest first, so a
  // session without a working device cannot grow the queue without end; and beyond 4 MiB, for
  // packets larger than sound needs (a hostile or broken sender; a frame may carry up to 8 KiB).
  static constexpr std::size_t kMaxPackets = 1500;
  static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;
  // Packets decoded ahead at most (160 ms of 20 ms packets), each holding its PCM and a copy of
  // the decoder state (about 27 KB); and the count below which more decoding is due.
  static constexpr std::size_t kDecodeAheadPackets = 8;
  static constexpr std::size_t kDecodeLowWater = 3;

  LiveQueue() = default;
  LiveQueue(const LiveQueue&) = delete;
  LiveQueue& operator=(const LiveQueue&) = delete;

  // Reception thread, no output running: opens (fresh state) or closes the live decoder.
  bool OpenDecoder();
  void CloseDecoder();

  // Reception thread. Appends `frame` (not null), dropping the oldest packets beyond the bounds,
  // adds `seconds` to the received count and sets the position to `start_seconds` plus that
  // count. Returns whether decoding ahead has fallen behind (the playout thread should decode).
  bool Push(video::MediaFramePtr frame, float seconds, float start_seconds);

  // Playout thread. Decodes the oldest undecoded packets until kDecodeAheadPackets are decoded
  // ahead or none is left; returns how many it decoded.
  std::size_t DecodeAhead();

  // What Take did with the oldest packet.
  struct Taken {
    enum Kind : std::int32_t {
      kEmpty,    // nothing queued
      kDropped,  // late: released unplayed
      kPlayed,   // its PCM was appended
    } kind = kEmpty;
    std::uint32_t rtp_timestamp = 0;  // kPlayed
    std::int16_t level = 0;           // kPlayed: the waveform level after it
    bool decode_due = false;          // decoding ahead has fallen behind: wake the playout thread
  };
  // Render thread. Decides the oldest packet with `catch_up` at `moment` (its arrival time and the
  // packets queued behind it are filled in here) and plays it into `pcm` (decoding it now when it
  // was not decoded ahead) or drops it. `pcm` must have room for one packet's PCM
  // (AudioDecoder::kOutputBytes).
  Taken Take(LiveCatchUp* catch_up, LivePacketMoment moment, PcmBuffer* pcm);

  // The oldest packet out of the queue, unplayed (its PCM, if decoded, is discarded), or null
  // when empty; `*remaining` is what stays queued.
  video::MediaFramePtr Pop(std::size_t* remaining);
  // Releases every packet and zeroes the position and the dropped count (Start, Stop, a new
  // output cycle).
  void Clear();
  // The received count starts again from 0 (buffering begins).
  void RestartReceived();

  // Seconds of sound received since the count restarted (any thread).
  float received_seconds() const { return received_seconds_.load(std::memory_order_relaxed); }
  // Seconds: the start position plus what was received, as of the newest packet (any thread).
  float position() const { return position_.load(std::memory_order_relaxed); }
  // Packets dropped at the bounds since the last Clear (any thread).
  std::int64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  std::size_t size() const;
  // Packets decoded ahead and waiting (any thread).
  std::size_t decoded_ahead() const;
  // Packets decoded by the playout thread ahead of the output, and by the render thread because
  // none was decoded ahead, since construction (any thread; diagnostics and tests).
  std::uint64_t decodes_ahead() const { return decodes_ahead_.load(std::memory_order_relaxed); }
  std::uint64_t decodes_on_render() const {
    return decodes_on_render_.load(std::memory_order_relaxed);
  }

 private:
  struct Entry {
    video::MediaFramePtr frame;
    // Set once decoded: the PCM and the level after it, and the decoder state before it.
    bool decoded = false;
    std::vector<std::uint8_t> pcm;
    std::int16_t level = 0;
    AudioDecoder::State before;
  };
  using EntryQueue = std::deque<Entry>;

  // The front packet leaves unplayed: when it was decoded, the decoder goes back to the state
  // before it and every packet after it is undecoded again.
  void ForgetFrontLocked() QUORIX_REQUIRES(lock_);
  // Keeps the storage of an entry that leaves for the next packet decoded ahead (the PCM and the
  // decoder copy would otherwise be allocated and freed 50 times a second).
  void RecycleLocked(Entry* entry) QUORIX_REQUIRES(lock_);
  bool DecodeDueLocked() const QUORIX_REQUIRES(lock_);

  mutable platform::Mutex lock_;
  EntryQueue packets_ QUORIX_GUARDED_BY(lock_);
  std::size_t bytes_ QUORIX_GUARDED_BY(lock_) = 0;    // encoded bytes queued
  std::size_t decoded_ QUORIX_GUARDED_BY(lock_) = 0;  // the first `decoded_` entries are decoded
  AudioDecoder decoder_ QUORIX_GUARDED_BY(lock_);
  // At most kDecodeAheadPackets of each.
  std::vector<std::vector<std::uint8_t>> spare_pcm_ QUORIX_GUARDED_BY(lock_);
  std::vector<AudioDecoder::State> spare_states_ QUORIX_GUARDED_BY(lock_);
  // Written under the lock by Push, Clear and RestartReceived; read without it.
  std::atomic<float> received_seconds_{0.0f};
  std::atomic<float> position_{0.0f};
  std::atomic<std::int64_t> dropped_{0};
  std::atomic<std::uint64_t> decodes_ahead_{0};
  std::atomic<std::uint64_t> decodes_on_render_{0};
};

// Encoded bytes of a packet; 0 for none.
inline std::size_t PacketBytes(const video::MediaFramePtr& frame) {
  return frame != nullptr && frame->size > 0 ? static_cast<std::size_t>(frame->size) : 0;
}

}  // namespace quorix::audio
