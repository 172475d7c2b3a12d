// The live packet queue: received Opus packets waiting for the output, bounded by count and bytes
// (the oldest go first and are counted as dropped); the received-seconds count the buffering
// waits on; and the statistics reception makes (position, packets dropped at the bounds).
//
// Threads: the reception thread pushes; the output's render thread takes; the audio playout
// thread clears it at the start of every output cycle and restarts the count when buffering
// begins; Stop and Destroy (reception thread) clear it. One lock, held only inside these calls and
// never while calling out.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>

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

  // Reception thread. Appends `frame` (not null), dropping the oldest packets beyond the bounds,
  // adds `seconds` to the received count and sets the position to `start_seconds` plus that
  // count.
  void Push(video::MediaFramePtr frame, float seconds, float start_seconds);
  // Render thread. The oldest packet, or null when empty; `*remaining` is what stays queued.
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

 private:
  using FrameQueue = std::deque<video::MediaFramePtr>;

  mutable platform::Mutex lock_;
  FrameQueue packets_ QUORIX_GUARDED_BY(lock_);
  std::size_t bytes_ QUORIX_GUARDED_BY(lock_) = 0;
  // Written under the lock by Push, Clear and RestartReceived; read without it.
  std::atomic<float> received_seconds_{0.0f};
  std::atomic<float> position_{0.0f};
  std::atomic<std::int64_t> dropped_{0};
};

// Encoded bytes of a packet; 0 for none.
inline std::size_t PacketBytes(const video::MediaFramePtr& frame) {
  return frame != nullptr && frame->size > 0 ? static_cast<std::size_t>(frame->size) : 0;
}

}  // namespace quorix::audio
