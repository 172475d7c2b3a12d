// BSD sockets for the transport: a non-blocking connect watched with poll, the same buffer, delay
// and linger options as on Windows, and TCP_QUICKACK where Windows sets the acknowledgement
// frequency. Every wait (connect, readable, writable) is one poll on the socket and the wake
// descriptor, which Close signals and nothing ever drains: once closed, every wait ends at once.
//
// Closing from a foreign thread: the descriptor number may be handed out again by the kernel the
// moment it is closed, so it is closed only when no call of this object is using it. Every call
// takes a "use" of the descriptor under the lock; Close marks the object closed, and whoever drops
// the last use (Close itself or the call in flight) closes the descriptor.
#include "platform/socket.h"

#include <fcntl.h>
#if defined(__linux__)
#include <sys/eventfd.h>
#endif
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace quorix::platform {
namespace {

constexpr int kSocketBufferBytes = 0x800000;  // 8 MiB each way

// The descriptor a poll watches beside the socket so that Close from another thread ends it:
// readable once signalled, and stays so. An eventfd on Linux, a pipe's read end elsewhere.
class WakeDescriptor {
 public:
  WakeDescriptor() {
#if defined(__linux__)
    read_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    write_fd_ = read_fd_;
#else
    int ends[2];
    if (pipe(ends) == 0) {
      for (int fd : ends) {
        (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
        (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
      }
      read_fd_ = ends[0];
      write_fd_ = ends[1];
    }
#endif
  }
  ~WakeDescriptor() {
    if (write_fd_ >= 0 && write_fd_ != read_fd_) close(write_fd_);
    if (read_fd_ >= 0) close(read_fd_);
  }
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;

  bool ok() const { return read_fd_ >= 0; }
  int poll_fd() const { return read_fd_; }
  void Signal() {
#if defined(__linux__)
    const std::uint64_t one = 1;
    (void)!write(write_fd_, &one, sizeof one);
#else
    const char byte = 1;
    (void)!write(write_fd_, &byte, 1);
#endif
  }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

class PosixSocket final : public Socket {
 public:
  explicit PosixSocket(int fd) : fd_(fd) {}

  ~PosixSocket() override {
    // No call is in flight any more (the owner's guarantee), so no use is outstanding.
    if (fd_ >= 0) close(fd_);
  }

  bool wake_ok() const { return wake_.ok(); }

  void Close() override {
    std::lock_guard<Mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    // Ends any wait in flight; the descriptor itself lives until the destructor, so a waiter
    // never polls a closed number.
    wake_.Signal();
    if (users_ == 0) CloseDescriptorLocked();
  }

  WaitResult WaitReadable(std::uint32_t timeout_ms) override { return WaitFor(POLLIN, timeout_ms); }
  WaitResult WaitWritable(std::uint32_t timeout_ms) override {
    return WaitFor(POLLOUT, timeout_ms);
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
  // One wait for `events` on `fd` or the wake descriptor, whichever comes first, restarted after
  // a signal with the time that is left. timeout_ms may be kWaitForever.
  WaitResult PollUntil(int fd, short events, std::uint32_t timeout_ms) {
    const std::int64_t frequency = PerformanceFrequency();
    const std::int64_t ticks_per_ms = std::max<std::int64_t>(frequency / 1000, 1);
    const std::int64_t deadline =
        PerformanceCounter() + static_cast<std::int64_t>(timeout_ms) * ticks_per_ms;
    for (;;) {
      int wait_ms = -1;
      if (timeout_ms != kWaitForever) {
        const std::int64_t left = deadline - PerformanceCounter();
        if (left <= 0) return WaitResult::TimedOut;
        wait_ms = static_cast<int>(
            std::min<std::int64_t>((left + ticks_per_ms - 1) / ticks_per_ms, INT32_MAX));
      }
      pollfd watch[2] = {{fd, events, 0}, {wake_.poll_fd(), POLLIN, 0}};
      const int ready = poll(watch, 2, wait_ms);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return WaitResult::Closed;
      }
      if (watch[1].revents != 0 || IsClosed()) return WaitResult::Closed;
      // POLLHUP and POLLERR count as ready: the next transfer reports the end or the error.
      if (ready > 0 && watch[0].revents != 0) return WaitResult::Ready;
      // Out of time: the top of the loop says so.
    }
  }

  WaitResult WaitFor(short events, std::uint32_t timeout_ms) {
    const int fd = AcquireUse();
    if (fd < 0) return WaitResult::Closed;
    const WaitResult result = PollUntil(fd, events, timeout_ms);
    ReleaseUse();
    return result;
  }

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

    // A kWaitForever limit would wait for the system's own connect time-out; that is allowed.
    if (PollUntil(fd, POLLOUT, timeout_ms) != WaitResult::Ready) return false;
    if (IsClosed()) return false;
    int error = 0;
    socklen_t error_size = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_size) != 0) return false;
    return error == 0;
  }

  Mutex mutex_;
  WakeDescriptor wake_;  // signalled by Close; read only by poll
  int fd_;               // guarded by mutex_; -1 once the OS handle is closed
  int users_ = 0;        // calls currently using fd_; guarded by mutex_
  bool closed_ = false;  // Close was called; guarded by mutex_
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
  auto made = std::make_unique<PosixSocket>(fd);
  // Without the wake descriptor a Close could not end a wait; such a socket is of no use.
  if (!made->wake_ok()) return nullptr;
  return made;
}

}  // namespace quorix::platform
