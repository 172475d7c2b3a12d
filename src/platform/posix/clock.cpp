// CLOCK_MONOTONIC in nanoseconds stands in for the performance counter; CLOCK_REALTIME gives the
// wall clock.
#include "platform/clock.h"

#include <ctime>

namespace quorix::platform {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

}  // namespace

std::int64_t PerformanceCounter() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

std::int64_t PerformanceFrequency() { return kNanosecondsPerSecond; }

double MonotonicSeconds() {
  return static_cast<double>(PerformanceCounter()) / static_cast<double>(kNanosecondsPerSecond);
}

std::int64_t WallClockMilliseconds() {
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace quorix::platform
