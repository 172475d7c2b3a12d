// Auto-reset event: Set wakes exactly one waiter (or the next one to wait), then resets itself.
// Every sleep of a library thread is a Wait on such an event so that a stop request cuts it short.
#pragma once

#include <cstdint>
#include <memory>

namespace quorix::platform {

inline constexpr std::uint32_t kWaitInfinite = 0xFFFFFFFFu;

class Event {
 public:
  static std::unique_ptr<Event> Create();  // not signalled; null on failure
  // No thread may still be waiting (Windows sets the event before closing it, but a waiter on a
  // destroyed object is a fault everywhere).
  virtual ~Event() = default;
  // Set, Reset and Wait: any thread.
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // true when signalled within timeout_ms milliseconds (kWaitInfinite waits forever, 0 only
  // looks), consuming the signal; false on time-out.
  virtual bool Wait(std::uint32_t timeout_ms) = 0;
};

}  // namespace quorix::platform
