#include "audio/live_queue.h"

#include <mutex>

namespace quorix::audio {

void LiveQueue::Push(video::MediaFramePtr frame, float seconds, float start_seconds) {
  if (frame == nullptr) return;
  FrameQueue overflow;  // released outside the lock
  {
    std::lock_guard<platform::Mutex> lock(lock_);
    const float received = received_seconds_.load(std::memory_order_relaxed) + seconds;
    received_seconds_.store(received, std::memory_order_relaxed);
    position_.store(start_seconds + received, std::memory_order_relaxed);
    const std::size_t bytes = PacketBytes(frame);
    std::int64_t dropped = 0;
    while (!packets_.empty() && (packets_.size() >= kMaxPackets || bytes_ + bytes > kMaxBytes)) {
      bytes_ -= PacketBytes(packets_.front());
      overflow.push_back(std::move(packets_.front()));
      packets_.pop_front();
      ++dropped;
    }
    bytes_ += bytes;
    packets_.push_back(std::move(frame));
    if (dropped > 0) dropped_.fetch_add(dropped, std::memory_order_relaxed);
  }
}

video::MediaFramePtr LiveQueue::Pop(std::size_t* remaining) {
  std::lock_guard<platform::Mutex> lock(lock_);
  *remaining = 0;
  if (packets_.empty()) return nullptr;
  bytes_ -= PacketBytes(packets_.front());
  video::MediaFramePtr frame = std::move(packets_.front());
  packets_.pop_front();
  *remaining = packets_.size();
  return frame;
}

void LiveQueue::Clear() {
  FrameQueue released;
  {
    std::lock_guard<platform::Mutex> lock(lock_);
    released.swap(packets_);
    bytes_ = 0;
    position_.store(0.0f, std::memory_order_relaxed);
    dropped_.store(0, std::memory_order_relaxed);
  }
}

void LiveQueue::RestartReceived() {
  std::lock_guard<platform::Mutex> lock(lock_);
  received_seconds_.store(0.0f, std::memory_order_relaxed);
}

std::size_t LiveQueue::size() const {
  std::lock_guard<platform::Mutex> lock(lock_);
  return packets_.size();
}

}  // namespace quorix::audio
