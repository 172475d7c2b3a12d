// Clocks. The performance counter is monotonic; the wall clock is for request timestamps only.
#pragma once

#include <cstdint>

namespace quorix::platform {

std::int64_t PerformanceCounter();    // ticks of a monotonic clock
std::int64_t PerformanceFrequency();  // ticks per second, constant for the process
double MonotonicSeconds();            // PerformanceCounter / PerformanceFrequency
// Milliseconds since 1970-01-01 UTC (on Windows from GetSystemTimeAsFileTime).
std::int64_t WallClockMilliseconds();

}  // namespace quorix::platform
