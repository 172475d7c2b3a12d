#include "video/present/pacing_clock.h"

#include "platform/clock.h"
#include "platform/event.h"

namespace quorix::video {

double SystemPacingClock::NowSeconds() {
  // The frequency is read each time: on some systems it is only known to be constant per boot.
  return static_cast<double>(platform::PerformanceCounter()) /
         static_cast<double>(platform::PerformanceFrequency());
}

bool SystemPacingClock::SleepOn(platform::Event& wake, std::uint32_t milliseconds) {
  return wake.Wait(milliseconds);
}

}  // namespace quorix::video
