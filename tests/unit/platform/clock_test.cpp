// The clocks: the performance counter never runs backwards and agrees with its frequency, and the
// wall clock is the system's idea of UTC in milliseconds.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace quorix::platform {
namespace {

TEST(ClockTest, the_frequency_is_positive_and_constant) {
  const std::int64_t frequency = PerformanceFrequency();
  EXPECT_GT(frequency, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(PerformanceFrequency(), frequency);
}

TEST(ClockTest, the_counter_never_runs_backwards) {
  std::int64_t previous = PerformanceCounter();
  for (int i = 0; i < 100000; ++i) {
    const std::int64_t now = PerformanceCounter();
    ASSERT_GE(now, previous) << "read " << i;
    previous = now;
  }
}

TEST(ClockTest, counter_and_seconds_measure_at_least_a_sleep) {
  const std::int64_t start_ticks = PerformanceCounter();
  const double start_seconds = MonotonicSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double ticks_seconds = static_cast<double>(PerformanceCounter() - start_ticks) /
                               static_cast<double>(PerformanceFrequency());
  const double seconds = MonotonicSeconds() - start_seconds;
  // Lower bounds only: the sleep may last longer on a busy machine, never shorter.
  EXPECT_GE(ticks_seconds, 0.049);
  EXPECT_GE(seconds, 0.049);
  // Both views come from the same counter, read microseconds apart.
  EXPECT_NEAR(seconds, ticks_seconds, 0.5);
}

TEST(ClockTest, the_seconds_are_the_counter_over_the_frequency) {
  const double before =
      static_cast<double>(PerformanceCounter()) / static_cast<double>(PerformanceFrequency());
  const double seconds = MonotonicSeconds();
  const double after =
      static_cast<double>(PerformanceCounter()) / static_cast<double>(PerformanceFrequency());
  EXPECT_GE(seconds, before - 1e-6);
  EXPECT_LE(seconds, after + 1e-6);
}

TEST(ClockTest, the_wall_clock_is_milliseconds_since_1970) {
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
  const std::int64_t wall = WallClockMilliseconds();
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr)) * 1000 + 999;
  // time() truncates to whole seconds, so the millisecond clock lies within [before, after].
  EXPECT_GE(wall, before);
  EXPECT_LE(wall, after);
}

TEST(ClockTest, the_wall_clock_agrees_with_the_standard_system_clock) {
  const auto system_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  EXPECT_NEAR(static_cast<double>(WallClockMilliseconds()), static_cast<double>(system_ms), 5000.0);
}

}  // namespace
}  // namespace quorix::platform
