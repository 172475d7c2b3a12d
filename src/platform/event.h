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
  virtual ~Event() = default;
  virtual void Set() = 0;
  virtual void Reset() = 0;
  // true when signalled within timeout_ms (kWaitInfinite waits forever), false on timeout.
  virtual bool Wait(std::uint32_t timeout_ms) = 0;
};

}  // namespace quorix::platform
