// What a player costs while it waits: no thread of the library wakes while the player is idle
// (initialised but not playing, or live after Pause), because every such thread sleeps on an
// event until Play; and the statistics period runs from Play, so the first report comes about
// one period after it, however long the player sat initialised before.
#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "session_harness.h"
#include "stream/pull_stream.h"

namespace quorix::integration {
namespace {

using namespace std::chrono_literals;

constexpr auto kEventLimit = 30s;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sleeps that ended (voluntary context switches) of this process's library threads, which name
// themselves "qx-...". Threads of SDL's own (the audio device's) are not the session's and are
// left out.
std::uint64_t LibraryThreadWakeUps(int* threads) {
  std::uint64_t total = 0;
  *threads = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    if (ReadText(task + "/comm").rfind("qx-", 0) != 0) continue;
    ++*threads;
    std::istringstream status(ReadText(task + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        total += std::strtoull(line.c_str() + 24, nullptr, 10);
      }
    }
  }
  closedir(dir);
  return total;
}

// Wake-ups of the library's threads during `period`, after a moment for them to settle.
std::uint64_t WakeUpsDuring(std::chrono::milliseconds period, int* threads) {
  std::this_thread::sleep_for(300ms);
  int before_threads = 0;
  const std::uint64_t before = LibraryThreadWakeUps(&before_threads);
  std::this_thread::sleep_for(period);
  const std::uint64_t after = LibraryThreadWakeUps(threads);
  return after - before;
}

bool IsPeriodicReport(const Event& e) { return e.kind == Event::kStats && e.received_bytes > 0; }

TEST(IdleWaits, NoLibraryThreadWakesWhileThePlayerIsIdle) {
  LocalSession p;
  ASSERT_TRUE(p.ready());
  int threads = 0;
  // Initialised, not playing: the network and statistics threads wait for Play. A thread that
  // polled would wake hundreds of times in this second.
  EXPECT_EQ(WakeUpsDuring(1000ms, &threads), 0u);
  EXPECT_GE(threads, 2) << "the session's threads are named";

  p.player().Play();
  ASSERT_TRUE(p.log().WaitFor(
      [](const std::vector<Event>& events) {
        return FindState(events, player::QuorixPlayerStatePlaying) >= 0;
      },
      kEventLimit));
  const std::size_t before_pause = p.log().size();
  p.player().Pause();
  ASSERT_TRUE(p.log().WaitFor(
      [before_pause](const std::vector<Event>& events) {
        return FindState(events, player::QuorixPlayerStateStopped, before_pause) >= 0;
      },
      kEventLimit));
  // Live after Pause: the reception has ended and every thread waits for the next Play.
  EXPECT_EQ(WakeUpsDuring(1000ms, &threads), 0u);
}

TEST(IdleWaits, TheFirstStatisticsReportComesAPeriodAfterPlayNotAfterInit) {
  LocalSession p;
  ASSERT_TRUE(p.ready());
  // An application plays some time after Init; a period counted from Init would report early.
  std::this_thread::sleep_for(600ms);
  const Clock::time_point played = Clock::now();
  p.player().Play();
  ASSERT_TRUE(p.log().WaitFor(
      [](const std::vector<Event>& events) { return CountIf(events, &IsPeriodicReport) >= 1; },
      kEventLimit));
  const std::vector<Event> events = p.log().Snapshot();
  for (const Event& e : events) {
    if (!IsPeriodicReport(e)) continue;
    // The wait for the period never ends early; a session that took long to establish only
    // makes the report later (one period more), so only the lower bound is tight.
    EXPECT_GE(Milliseconds(e.at - played), 950.0);
    EXPECT_LT(Milliseconds(e.at - played), 20000.0);
    break;
  }
}

}  // namespace
}  // namespace quorix::integration
