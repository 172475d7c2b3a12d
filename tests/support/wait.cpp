/*
 * Polls against a steady-clock deadline, testing the condition before any sleep, so one that
 * already holds returns without delay.
 */
#include "wait.h"

#include <thread>

namespace quorix::test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace quorix::test
