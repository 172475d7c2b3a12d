// Time as the presentation thread sees it: a monotonic clock for measuring how long decoding and
// drawing took, and the interruptible sleep between frames. The pipeline uses the system's clock;
// tests hand in one they control, so pacing never depends on how fast the machine is.
#pragma once

#include <cstdint>

namespace quorix::platform {
class Event;
}

namespace quorix::video {

class PacingClock {
 public:
  virtual ~PacingClock() = default;
  // Monotonic seconds; only differences matter.
  virtual double NowSeconds() = 0;
  // Sleeps up to `milliseconds` as a timed wait on `wake`, so that a stop request (which sets
  // `wake`) cuts the sleep short. true when woken by `wake`, false when the time ran out.
  // Called only by the presentation thread.
  virtual bool SleepOn(platform::Event& wake, std::uint32_t milliseconds) = 0;
};

// The performance counter and a plain timed wait on the event.
class SystemPacingClock final : public PacingClock {
 public:
  double NowSeconds() override;
  bool SleepOn(platform::Event& wake, std::uint32_t milliseconds) override;
};

}  // namespace quorix::video
