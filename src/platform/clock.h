// Clocks, callable from any thread. The performance counter is monotonic and is what every
// interval is measured with; the wall clock only stamps requests and arrival origins.
#pragma once

#include <cstdint>

namespace quorix::platform {

std::int64_t PerformanceCounter();    // ticks of a monotonic clock
std::int64_t PerformanceFrequency();  // ticks per second, constant for the process
double MonotonicSeconds();            // PerformanceCounter / PerformanceFrequency
// Milliseconds since 1970-01-01 UTC (on Windows from GetSystemTimeAsFileTime); 0 when the system
// time cannot be expressed so. May jump when the system clock is set.
std::int64_t WallClockMilliseconds();

}  // namespace quorix::platform
