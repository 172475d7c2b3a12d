// The far end of a loopback TCP connection for transport tests: a listening socket on 127.0.0.1
// or ::1 and the blocking connections it accepts. Written directly on the OS sockets (BSD or
// Winsock) so the code under test is never its own witness.
//
// Threads: each object is used by one thread at a time; a test may hand a connection to a helper
// thread and join it before touching the connection again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace quorix::testing {

enum class LoopbackFamily { V4, V6 };

// "ipv4" or "ipv6": the family's name in test names and messages.
inline const char* FamilyName(LoopbackFamily family) {
  return family == LoopbackFamily::V4 ? "ipv4" : "ipv6";
}
inline void PrintTo(LoopbackFamily family, std::ostream* out) { *out << FamilyName(family); }

// "127.0.0.1" or "::1".
const char* LoopbackHost(LoopbackFamily family);

// false when the machine has no IPv6 loopback (tests of it are skipped then).
bool HasLoopback(LoopbackFamily family);

// A port on the loopback address that nothing listens on right now: bound, read back, released.
int UnusedPort(LoopbackFamily family);

// getaddrinfo(host, port) as the system answers it with the transport's hints: the families in
// resolver order. Empty when the resolver fails.
std::vector<int> SystemResolveFamilies(const char* host, int port);

// true when `family` equals the system's AF_INET / AF_INET6 value.
bool IsFamily(int family, LoopbackFamily expected);

class LoopbackConnection {
 public:
  explicit LoopbackConnection(std::intptr_t handle) : handle_(handle) {}
  ~LoopbackConnection();
  LoopbackConnection(const LoopbackConnection&) = delete;
  LoopbackConnection& operator=(const LoopbackConnection&) = delete;

  bool SendBytes(const void* data, std::size_t count);
  // Waits at most timeout_ms for data: the bytes received (above 0), 0 when the other side
  // closed, -1 on time-out or error.
  int ReceiveSome(void* buffer, std::size_t count, int timeout_ms);
  // Reads until `count` bytes arrived, the other side closed or timeout_ms passed without data.
  std::vector<std::uint8_t> ReceiveUpTo(std::size_t count, int timeout_ms);
  // Orderly close: the other side reads end of stream after the bytes already sent.
  void Close();
  // Abortive close: the other side's next operations fail with a connection reset.
  void Reset();

 private:
  std::intptr_t handle_;  // -1 when closed
};

class LoopbackListener {
 public:
  // Listens on the loopback address of `family` on `port` (0: a free one). `backlog` 0 lets the
  // first connection complete and leaves later ones unanswered, which gives a host that does not
  // answer. ok() is false when the port is taken.
  LoopbackListener(LoopbackFamily family, int backlog, int port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  bool ok() const { return handle_ != -1; }
  int port() const { return port_; }
  // The next connection, or null when none arrives within timeout_ms.
  std::unique_ptr<LoopbackConnection> Accept(int timeout_ms);

 private:
  std::intptr_t handle_ = -1;
  int port_ = 0;
};

}  // namespace quorix::testing
