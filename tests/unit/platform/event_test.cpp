// The auto-reset event every library sleep is built on: a wait must last at least its time-out,
// a Set must be consumed by exactly one wait, and a Set must end a wait from another thread.
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace quorix::platform {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class EventTimeoutTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(EventTimeoutTest, an_unsignalled_wait_times_out_no_earlier_than_asked) {
  auto event = Event::Create();
  ASSERT_NE(event, nullptr);
  const std::uint32_t timeout_ms = GetParam();
  const auto start = Clock::now();
  EXPECT_FALSE(event->Wait(timeout_ms));
  // Only the lower bound: a busy machine may oversleep, never undersleep. The small slack covers
  // clocks that count whole milliseconds.
  EXPECT_GE(MillisecondsSince(start), static_cast<double>(timeout_ms) - 0.5);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, EventTimeoutTest, ::testing::Values(0u, 1u, 20u, 150u));

// Each case: the operations before the waits, then what successive Wait(0) calls must report.
struct SignalCase {
  const char* name;
  std::vector<char> operations;  // 'S' Set, 'R' Reset
  std::vector<bool> waits;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SignalCase& value, std::ostream* out) { *out << value.name; }

class EventSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(EventSignalTest, a_set_is_consumed_by_exactly_one_wait) {
  auto event = Event::Create();
  ASSERT_NE(event, nullptr);
  for (char operation : GetParam().operations) {
    if (operation == 'S') event->Set();
    if (operation == 'R') event->Reset();
  }
  for (std::size_t i = 0; i < GetParam().waits.size(); ++i) {
    EXPECT_EQ(event->Wait(0), GetParam().waits[i]) << "wait " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventSignalTest,
    ::testing::Values(SignalCase{"starts_unsignalled", {}, {false}},
                      SignalCase{"set_before_wait_is_kept", {'S'}, {true, false}},
                      SignalCase{"two_sets_do_not_count", {'S', 'S'}, {true, false}},
                      SignalCase{"reset_discards_a_set", {'S', 'R'}, {false}},
                      SignalCase{"set_after_reset_counts", {'S', 'R', 'S'}, {true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EventTest, a_set_before_a_timed_wait_returns_at_once_with_true) {
  auto event = Event::Create();
  ASSERT_NE(event, nullptr);
  event->Set();
  EXPECT_TRUE(event->Wait(kWaitInfinite));
  event->Set();
  EXPECT_TRUE(event->Wait(60000));
}

TEST(EventTest, a_set_from_another_thread_ends_an_infinite_wait) {
  auto event = Event::Create();
  ASSERT_NE(event, nullptr);
  std::atomic<bool> woke{false};
  auto waiter = Thread::Start([&] { woke.store(event->Wait(kWaitInfinite)); });
  ASSERT_NE(waiter, nullptr);
  event->Set();
  waiter->Join();
  EXPECT_TRUE(woke.load());
}

TEST(EventTest, one_set_releases_one_of_two_waiters) {
  auto event = Event::Create();
  auto done = Event::Create();
  ASSERT_NE(event, nullptr);
  ASSERT_NE(done, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::unique_ptr<Thread>> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.push_back(Thread::Start([&] {
      if (event->Wait(kWaitInfinite)) woken.fetch_add(1);
      done->Set();
    }));
    ASSERT_NE(waiters.back(), nullptr);
  }
  event->Set();
  ASSERT_TRUE(done->Wait(30000));
  // A second waiter woken by the same Set would show up in this window; a correct event leaves it
  // asleep for good, so the check never fails spuriously.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(woken.load(), 1);
  event->Set();
  for (auto& waiter : waiters) waiter->Join();
  EXPECT_EQ(woken.load(), 2);
}

TEST(EventTest, a_timed_wait_is_ended_early_by_a_set) {
  auto event = Event::Create();
  ASSERT_NE(event, nullptr);
  std::atomic<bool> result{false};
  auto waiter = Thread::Start([&] { result.store(event->Wait(600000)); });
  ASSERT_NE(waiter, nullptr);
  event->Set();
  waiter->Join();  // a wait that ignored the Set would hold the test for ten minutes
  EXPECT_TRUE(result.load());
}

}  // namespace
}  // namespace quorix::platform
