// The performance counter, and the system time as milliseconds since 1970.
#include "platform/win32/windows_headers.h"

#include "platform/clock.h"

namespace quorix::platform {
namespace {

// 1601-01-01 to 1970-01-01 in the file time's 100 ns units.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
constexpr std::uint64_t kFileTimeUnitsPerMillisecond = 10000;

}  // namespace

std::int64_t PerformanceCounter() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

std::int64_t PerformanceFrequency() {
  // Fixed at boot; asked once.
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return value.QuadPart > 0 ? value.QuadPart : 1;
  }();
  return frequency;
}

double MonotonicSeconds() {
  return static_cast<double>(PerformanceCounter()) / static_cast<double>(PerformanceFrequency());
}

std::int64_t WallClockMilliseconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const std::uint64_t units =
      (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // A system time before 1970 cannot be expressed; 0 says so.
  if (units < kUnixEpochAsFileTime) return 0;
  return static_cast<std::int64_t>((units - kUnixEpochAsFileTime) / kFileTimeUnitsPerMillisecond);
}

}  // namespace quorix::platform
