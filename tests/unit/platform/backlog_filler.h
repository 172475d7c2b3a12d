// A loopback host that does not answer, for the connect time-out tests of the socket and of the
// transport above it: a listener made with backlog 0 (LoopbackListener) whose queue is filled
// with connections until the next one goes unanswered. The fillers are platform::Sockets, the
// code under test; they only hold the queue full and are never looked at.
//
// Threads: the test's thread; `fillers` must outlive every connect that relies on the full queue.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/socket.h"

namespace quorix::testing {

// Connects up to 8 sockets to `address` (each waits at most 1 s) and keeps them in `fillers`.
// true once a connect went unanswered; false when the system answers them all (then no
// unanswering host can be made here). A socket that cannot be created fails the test.
inline bool FillBacklog(const platform::SocketAddress& address,
                        std::vector<std::unique_ptr<platform::Socket>>* fillers) {
  for (int i = 0; i < 8; ++i) {
    auto filler = platform::Socket::Create(address, nullptr);
    if (!filler) {
      ADD_FAILURE() << "no socket for the backlog";
      return false;
    }
    const bool answered = filler->ConnectTimed(address, 1000);
    fillers->push_back(std::move(filler));
    if (!answered) return true;
  }
  return false;
}

}  // namespace quorix::testing
