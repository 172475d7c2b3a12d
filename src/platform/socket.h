// The TCP socket primitives the transport is built on. One connection, non-blocking, with the
// options and the timed connect the session needs; no buffering and no thread of its own.
//
// Threads: one thread (the stream's network thread) calls ConnectTimed, Receive, Send and the
// waits; any thread may call Close at any time, also while that thread is inside one of them.
//
// Waiting: a transfer that would block waits in WaitReadable / WaitWritable, which sleep in the
// system until the socket is ready, Close is called or the time runs out; nothing polls.
// POSIX: poll on the socket and a wake descriptor (an eventfd on Linux, a pipe elsewhere) that
// Close signals. Windows: WSAEventSelect ties the socket's read, write and close events to an
// event object, and WSAWaitForMultipleEvents waits on it and the close event together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorix::platform {

struct SocketAddress {
  int family = 0;  // AF_INET or AF_INET6 (others are skipped by the caller)
  int socktype = 0;
  int protocol = 0;
  std::vector<std::uint8_t> bytes;  // sockaddr_in / sockaddr_in6 as the resolver gave it
};

enum class ResolveResult { Ok, Failed };

// true for AF_INET and AF_INET6, the families the transport connects to.
bool IsInternetFamily(int family);

// getaddrinfo(host, "%d" port) with AI_PASSIVE, AF_UNSPEC, SOCK_STREAM; addresses in resolver
// order. Ok with an empty list when the resolver answered without addresses. A null host is Failed.
// Blocking (the resolver may take seconds); any thread. On Windows sockets must be started.
ResolveResult Resolve(const char* host, int port, std::vector<SocketAddress>* out);

enum class IoResult {
  Done,        // `*transferred` bytes moved (above 0)
  Closed,      // the peer closed the connection (recv returned 0 / send wrote 0)
  WouldBlock,  // nothing moved now; wait and retry
  Error,       // a socket error, or Close was called
};

enum class WaitResult {
  Ready,     // the socket is ready, or the peer closed it or an error is pending: the next
             // Receive / Send tells which (a spurious readiness shows there as WouldBlock)
  TimedOut,  // nothing happened within the time
  Closed,    // Close was called (before or during the wait), or the wait itself failed
};

class Socket {
 public:
  // Creates a non-blocking socket for `address`'s family, with 8 MiB send and receive buffers,
  // TCP_NODELAY, an abortive linger and per-segment acknowledgements where the system has them.
  // Null when the socket cannot be created or made non-blocking; `*nonblocking_failed` (may be
  // null) tells the second case apart, because the caller gives up entirely then.
  static std::unique_ptr<Socket> Create(const SocketAddress& address, bool* nonblocking_failed);
  // Closes (resets) the connection if Close was not called. No other thread may be inside a call
  // on this object any more.
  virtual ~Socket() = default;
  // Closes the OS handle once. Safe from any thread, repeatedly, also while another thread is
  // inside Receive, Send or ConnectTimed: those calls then return Error / false, a waiting
  // ConnectTimed ends early, and the handle number is never used again by this object (so a
  // reused descriptor is never touched). When another thread is inside a call, the OS handle is
  // released as that call leaves.
  virtual void Close() = 0;
  // Binds to the wildcard address of the family with port 0 and connects to `address`, waiting at
  // most timeout_ms milliseconds. true when connected. A socket whose connect failed or timed out
  // is of no further use but for Close.
  virtual bool ConnectTimed(const SocketAddress& address, std::uint32_t timeout_ms) = 0;
  // One non-blocking recv / send of at most `count` bytes; never waits.
  virtual IoResult Receive(void* buffer, std::size_t count, std::size_t* transferred) = 0;
  virtual IoResult Send(const void* buffer, std::size_t count, std::size_t* transferred) = 0;
  // Block until bytes can be read (or written), the peer closed the connection, Close was
  // called, or timeout_ms milliseconds passed (kWaitForever: no limit). Only on a connected
  // socket; a wait that is not needed costs one system call and returns Ready at once.
  static constexpr std::uint32_t kWaitForever = 0xFFFFFFFFu;
  virtual WaitResult WaitReadable(std::uint32_t timeout_ms) = 0;
  virtual WaitResult WaitWritable(std::uint32_t timeout_ms) = 0;
};

}  // namespace quorix::platform
