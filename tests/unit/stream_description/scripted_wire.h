// Bytes served as a connection would serve them to the reply readers: each receive takes the next
// `count` bytes, or returns 0 (peer closed) when fewer remain, and the receives are counted.
//
// Threads: the test's thread only; the function from receive() borrows the wire.
#pragma once

#include <cstddef>
#include <cstring>

#include "stream/session_replies.h"

namespace quorix::stream::testing {

// `Bytes`: std::string or std::vector<std::uint8_t>, whichever the test writes its bytes in.
template <typename Bytes>
struct ScriptedWire {
  Bytes bytes;
  std::size_t pos = 0;  // bytes handed out so far
  int receives = 0;     // calls of the receive function, the refused ones included

  ReceiveExactFunction receive() {
    return [this](std::uint8_t* buffer, std::size_t count) -> long {
      ++receives;
      if (bytes.size() - pos < count) {
        pos = bytes.size();
        return 0;
      }
      std::memcpy(buffer, bytes.data() + pos, count);
      pos += count;
      return static_cast<long>(count);
    };
  }
};

}  // namespace quorix::stream::testing
