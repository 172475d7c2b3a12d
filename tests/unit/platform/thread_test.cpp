// Library threads: the body runs, Join waits for it, the requested stack is what the thread gets,
// a thread that drops its own handle does not deadlock, and a thread's name reaches the system.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "platform/event.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace quorix::platform {
namespace {

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * 1024;

// Size of the calling thread's stack as the system reports it.
std::size_t CurrentStackBytes() {
#if defined(_WIN32)
  ULONG_PTR low = 0;
  ULONG_PTR high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
#else
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attributes, &size);
  pthread_attr_destroy(&attributes);
  return size;
#endif
}

struct StackCase {
  const char* name;
  std::size_t requested;
  ThreadPriority priority;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const StackCase& value, std::ostream* out) { *out << value.name; }

class ThreadStackTest : public ::testing::TestWithParam<StackCase> {};

TEST_P(ThreadStackTest, the_thread_gets_the_requested_stack) {
  std::atomic<std::size_t> seen{0};
  auto thread = Thread::Start([&] { seen.store(CurrentStackBytes()); }, GetParam().priority,
                              GetParam().requested);
  ASSERT_NE(thread, nullptr);
  thread->Join();
  // The system rounds up to its page or allocation granularity (and ThreadSanitizer adds its own
  // per-thread block); the sizes chosen are far enough from every default stack (1, 2 and 8 MiB)
  // that ignoring the request shows: as too little where the request is above the default.
  EXPECT_GE(seen.load(), GetParam().requested - 64 * kKiB);
#if defined(_WIN32)
  // Windows reserves every thread's stack afresh, so too much shows as well. glibc does not: a
  // new thread runs on the cached stack of one that has ended whenever that is large enough (up
  // to four times the request), so after an 8 MiB thread a 3 MiB request gets 8 MiB.
  EXPECT_LE(seen.load(), GetParam().requested + GetParam().requested / 4 + 64 * kKiB);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ThreadStackTest,
    ::testing::Values(StackCase{"three_MiB", 3 * kMiB, ThreadPriority::Normal},
                      StackCase{"library_default", kLibraryThreadStackBytes,
                                ThreadPriority::Highest},
                      StackCase{"sixteen_MiB", 16 * kMiB, ThreadPriority::Normal},
                      StackCase{"sixteen_MiB_highest", 16 * kMiB, ThreadPriority::Highest}),
    [](const auto& info) { return std::string(info.param.name); });

// 64 KiB per frame; the result depends on every byte so the frames cannot be optimised away.
std::uint32_t UseStack(int depth) {
  volatile std::uint8_t frame[64 * 1024];
  for (std::size_t i = 0; i < sizeof(frame); i += 512) frame[i] = static_cast<std::uint8_t>(depth);
  std::uint32_t sum = depth > 0 ? UseStack(depth - 1) : 0;
  for (std::size_t i = 0; i < sizeof(frame); i += 512) sum += frame[i];
  return sum;
}

TEST(ThreadTest, a_library_thread_can_use_six_MiB_of_stack) {
  // 96 frames of 64 KiB: beyond the 1 or 2 MiB a thread gets without an explicit size on Windows.
  std::atomic<std::uint32_t> sum{0};
  auto thread = Thread::Start([&] { sum.store(UseStack(96)); });
  ASSERT_NE(thread, nullptr);
  thread->Join();
  std::uint32_t expected = 0;
  for (int depth = 0; depth <= 96; ++depth) expected += static_cast<std::uint32_t>(depth) * 128u;
  EXPECT_EQ(sum.load(), expected);
}

TEST(ThreadTest, join_returns_after_the_body_and_a_second_join_is_harmless) {
  auto release = Event::Create();
  ASSERT_NE(release, nullptr);
  std::atomic<bool> finished{false};
  auto thread = Thread::Start([&] {
    release->Wait(kWaitInfinite);
    finished.store(true);
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(finished.load());
  release->Set();
  thread->Join();
  EXPECT_TRUE(finished.load());
  thread->Join();
}

TEST(ThreadTest, destroying_the_handle_joins_the_thread) {
  std::atomic<bool> finished{false};
  auto release = Event::Create();
  ASSERT_NE(release, nullptr);
  {
    auto thread = Thread::Start([&] {
      release->Wait(kWaitInfinite);
      finished.store(true);
    });
    ASSERT_NE(thread, nullptr);
    release->Set();
  }
  EXPECT_TRUE(finished.load());
}

TEST(ThreadTest, a_thread_that_destroys_its_own_handle_does_not_deadlock) {
  std::unique_ptr<Thread> handle;
  auto handed_over = Event::Create();
  auto dropped = Event::Create();
  ASSERT_NE(handed_over, nullptr);
  ASSERT_NE(dropped, nullptr);
  handle = Thread::Start([&] {
    handed_over->Wait(kWaitInfinite);
    handle.reset();
    dropped->Set();
  });
  ASSERT_NE(handle, nullptr);
  handed_over->Set();
  EXPECT_TRUE(dropped->Wait(60000));
}

TEST(ThreadTest, a_stack_size_of_zero_takes_the_system_default) {
  std::atomic<std::size_t> seen{0};
  auto thread = Thread::Start([&] { seen.store(CurrentStackBytes()); }, ThreadPriority::Normal, 0);
  ASSERT_NE(thread, nullptr);
  thread->Join();
  // Some tens of KiB at the very least; a literal zero-sized or minimum stack would be a fault.
  EXPECT_GE(seen.load(), 64 * kKiB);
}

// The calling thread's name as the system's own tools see it; "<none>" when this system keeps
// no thread names.
std::string CurrentThreadName() {
#if defined(_WIN32)
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  FARPROC entry = kernel32 != nullptr ? GetProcAddress(kernel32, "GetThreadDescription") : nullptr;
  if (entry == nullptr) return "<none>";
  PWSTR wide = nullptr;
  if (FAILED(reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(entry))(
          GetCurrentThread(), &wide)) ||
      wide == nullptr) {
    return "<none>";
  }
  std::string name;
  for (PWSTR c = wide; *c != L'\0'; ++c) name += static_cast<char>(*c < 0x80 ? *c : '?');
  LocalFree(wide);
  return name;
#else
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "<none>";
  return name;
#endif
}

struct NameCase {
  const char* given;
  const char* seen;  // what the system reports afterwards
};

TEST(ThreadTest, a_thread_name_reaches_the_system_cut_to_fifteen_bytes) {
  const NameCase cases[] = {
      {"qx-network", "qx-network"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"a-name-longer-than-fifteen", "a-name-longer-t"},
  };
  for (const NameCase& c : cases) {
    std::string seen;
    auto thread = Thread::Start([&] {
      SetCurrentThreadName(c.given);
      seen = CurrentThreadName();
    });
    ASSERT_NE(thread, nullptr);
    thread->Join();
    // Windows before 10 1607 (and Wine builds without thread descriptions) keep no names.
    if (seen == "<none>") GTEST_SKIP() << "this system keeps no thread names";
    EXPECT_EQ(seen, c.seen) << c.given;
  }
}

TEST(ThreadTest, a_null_name_leaves_the_thread_as_it_was) {
  std::string before, after;
  auto thread = Thread::Start([&] {
    SetCurrentThreadName("qx-before");
    before = CurrentThreadName();
    SetCurrentThreadName(nullptr);
    after = CurrentThreadName();
  });
  ASSERT_NE(thread, nullptr);
  thread->Join();
  EXPECT_EQ(after, before);
}

TEST(ThreadTest, an_empty_body_is_refused) {
  EXPECT_EQ(Thread::Start(std::function<void()>()), nullptr);
}

}  // namespace
}  // namespace quorix::platform
