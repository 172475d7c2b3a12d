// Waiting for something another thread does, for the tests and benchmarks: a condition polled
// until it holds or a generous deadline passes. A slow or loaded machine only makes a wait take
// longer; the limit guards against hangs, never against slowness.
//
// Threads: any; `done` runs on the calling thread, between short sleeps.
#pragma once

#include <chrono>
#include <functional>

namespace quorix::test {

using namespace std::chrono_literals;

// Calls `done` until it returns true (true) or `limit` has passed (false, after a last call),
// sleeping `poll` between calls.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s,
               std::chrono::milliseconds poll = 1ms);

}  // namespace quorix::test
