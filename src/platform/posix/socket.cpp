// BSD sockets for the transport: a non-blocking connect watched with poll, the same buffer, delay
// and linger options as on Windows, and TCP_QUICKACK where Windows sets the acknowledgement
// frequency.
//
// Closing from a foreign thread: the descriptor number may be handed out again by the kernel the
// moment it is closed, so it is closed only when no call of this object is using it. Every call
// takes a "use" of the descriptor under the lock; Close marks the object closed, and whoever drops
// the last use (Close itself or the call in flight) closes the descriptor.
#include "platform/socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace quorix::platform {
namespace {

constexpr int kSocketBufferBytes = 0x800000;  // 8 MiB each way
// The connect wait is cut into slices so a Close that the kernel does not report through poll is
// still noticed within one slice.
constexpr int kConnectSliceMs = 100;

class PosixSocket final : public Socket {
 public:
  explicit PosixSocket(int fd) : fd_(fd) {}

  ~PosixSocket() override {
    // No call is in flight any more (the owner's guarantee), so no use is outstanding.
    if (fd_ >= 0) close(fd_);
  }

  void Close() override {
    std::lock_guard<Mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (users_ == 0) {
      CloseDescriptorLocked();
    } else {
      // A connect waiting in poll wakes on a shut-down socket (Linux disconnects a socket that
      // is still connecting); a receive or send in flight does not wait at all.
      shutdown(fd_, SHUT_RDWR);
    }
  }

  bool ConnectTimed(const SocketAddress& address, std::uint32_t timeout_ms) override {
    const int fd = AcquireUse();
    if (fd < 0) return false;
    const bool connected = ConnectUsing(fd, address, timeout_ms);
    ReleaseUse();
    return connected;
  }

  IoResult Receive(void* buffer, std::size_t count, std::size_t* transferred) override {
    *transferred = 0;
    const int fd = AcquireUse();
    if (fd < 0) return IoResult::Error;
    const ssize_t result = recv(fd, buffer, count, MSG_DONTWAIT);
    const int error = errno;
    ReleaseUse();
    return Classify(result, error, transferred);
  }

  IoResult Send(const void* buffer, std::size_t count, std::size_t* transferred) override {
    *transferred = 0;
    const int fd = AcquireUse();
    if (fd < 0) return IoResult::Error;
    // MSG_NOSIGNAL: a peer that reset the connection must give an error, not kill the process.
    const ssize_t result = send(fd, buffer, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    const int error = errno;
    ReleaseUse();
    return Classify(result, error, transferred);
  }

 private:
  static IoResult Classify(ssize_t result, int error, std::size_t* transferred) {
    if (result > 0) {
      *transferred = static_cast<std::size_t>(result);
      return IoResult::Done;
    }
    if (result == 0) return IoResult::Closed;
    // EINTR moved nothing and is worth a retry like a full buffer.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return IoResult::WouldBlock;
    return IoResult::Error;
  }

  // The descriptor, or -1 when the object is closed. A successful call must be paired with
  // ReleaseUse.
  int AcquireUse() {
    std::lock_guard<Mutex> lock(mutex_);
    if (closed_ || fd_ < 0) return -1;
    ++users_;
    return fd_;
  }

  void ReleaseUse() {
    std::lock_guard<Mutex> lock(mutex_);
    --users_;
    if (closed_ && users_ == 0) CloseDescriptorLocked();
  }

  void CloseDescriptorLocked() {
    if (fd_ < 0) return;
    // SO_LINGER 0 turns this into a reset: nothing is drained after a stop.
    close(fd_);
    fd_ = -1;
  }

  bool IsClosed() {
    std::lock_guard<Mutex> lock(mutex_);
    return closed_;
  }

  bool ConnectUsing(int fd, const SocketAddress& address, std::uint32_t timeout_ms) {
    sockaddr_storage local{};
    socklen_t local_size = 0;
    socklen_t remote_size = 0;
    if (address.family == AF_INET) {
      auto* any = reinterpret_cast<sockaddr_in*>(&local);
      any->sin_family = AF_INET;
      any->sin_addr.s_addr = htonl(INADDR_ANY);
      any->sin_port = 0;
      local_size = sizeof(sockaddr_in);
      remote_size = sizeof(sockaddr_in);
    } else if (address.family == AF_INET6) {
      auto* any = reinterpret_cast<sockaddr_in6*>(&local);
      any->sin6_family = AF_INET6;
      any->sin6_addr = in6addr_any;
      any->sin6_port = 0;
      local_size = sizeof(sockaddr_in6);
      remote_size = sizeof(sockaddr_in6);
    } else {
      return false;
    }
    if (address.bytes.size() < remote_size) return false;
    // Copied out so the kernel sees a properly aligned address.
    sockaddr_storage remote{};
    std::memcpy(&remote, address.bytes.data(), remote_size);

    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), local_size) != 0) return false;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), remote_size) == 0) return true;
    if (errno != EINPROGRESS && errno != EINTR) return false;

    const std::int64_t frequency = PerformanceFrequency();
    const std::int64_t deadline =
        PerformanceCounter() + static_cast<std::int64_t>(timeout_ms) * (frequency / 1000);
    for (;;) {
      if (IsClosed()) return false;
      const std::int64_t left_ticks = deadline - PerformanceCounter();
      if (left_ticks <= 0) return false;
      const std::int64_t left_ms = (left_ticks + frequency / 1000 - 1) / (frequency / 1000);
      pollfd watch{fd, POLLOUT, 0};
      const int ready =
          poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left_ms, kConnectSliceMs)));
      if (ready < 0 && errno != EINTR) return false;
      if (ready > 0) break;
    }
    if (IsClosed()) return false;
    int error = 0;
    socklen_t error_size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_size) != 0) return false;
    return error == 0;
  }

  Mutex mutex_;
  int fd_;              // guarded by mutex_; -1 once the OS handle is closed
  int users_ = 0;       // calls currently using fd_; guarded by mutex_
  bool closed_ = false; // Close was called; guarded by mutex_
};

void SetOption(int fd, int level, int name, const void* value, socklen_t size) {
  // Each option only tunes latency or buffering; a system without one still connects.
  (void)setsockopt(fd, level, name, value, size);
}

}  // namespace

std::unique_ptr<Socket> Socket::Create(const SocketAddress& address, bool* nonblocking_failed) {
  if (nonblocking_failed != nullptr) *nonblocking_failed = false;
  const int fd = socket(address.family, address.socktype, address.protocol);
  if (fd < 0) return nullptr;
  // The library must not leak its connection into processes the application starts.
  (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    if (nonblocking_failed != nullptr) *nonblocking_failed = true;
    close(fd);
    return nullptr;
  }
  const int buffer_bytes = kSocketBufferBytes;
  SetOption(fd, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof(buffer_bytes));
  SetOption(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof(buffer_bytes));
  const int on = 1;
  SetOption(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  const linger abortive{1, 0};
  SetOption(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
#if defined(TCP_QUICKACK)
  SetOption(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
#endif
  return std::make_unique<PosixSocket>(fd);
}

}  // namespace quorix::platform
