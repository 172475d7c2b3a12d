// The TCP socket primitives the transport is built on. One connection, non-blocking, with the
// options and the timed connect the session needs; no buffering and no thread of its own.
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

// getaddrinfo(host, "%d" port) with AI_PASSIVE, AF_UNSPEC, SOCK_STREAM; addresses in resolver order.
ResolveResult Resolve(const char* host, int port, std::vector<SocketAddress>* out);

enum class IoResult {
  Done,        // `*transferred` bytes moved (above 0)
  Closed,      // the peer closed the connection (recv returned 0 / send wrote 0)
  WouldBlock,  // nothing moved now; wait and retry
  Error,
};

class Socket {
 public:
  // Creates a non-blocking socket for `address`'s family, with 8 MiB send and receive buffers,
  // TCP_NODELAY, an abortive linger and per-segment acknowledgements where the system has them.
  // Null when the socket cannot be created or made non-blocking.
  static std::unique_ptr<Socket> Create(const SocketAddress& address, bool* nonblocking_failed);
  virtual ~Socket() = default;  // closes (resets) the connection if Close was not called
  // Closes the OS handle once. Safe from any thread, repeatedly, also while another thread is
  // inside Receive or Send: those calls then return Error, and the handle number is never used
  // again by this object (so a reused descriptor is never touched).
  virtual void Close() = 0;
  // Binds to the wildcard address and connects, waiting at most timeout_ms.
  virtual bool ConnectTimed(const SocketAddress& address, std::uint32_t timeout_ms) = 0;
  virtual IoResult Receive(void* buffer, std::size_t count, std::size_t* transferred) = 0;
  virtual IoResult Send(const void* buffer, std::size_t count, std::size_t* transferred) = 0;
};

}  // namespace quorix::platform
