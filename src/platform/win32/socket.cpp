// Winsock for the transport: a non-blocking socket with large buffers, no Nagle delay, an
// abortive close and an acknowledgement for every segment; the connect runs through ConnectEx
// with an OVERLAPPED event and a time limit.
//
// Closing from a foreign thread: a SOCKET value may be handed out again as soon as it is closed,
// so it is closed only when no call of this object is using it. Every call takes a "use" of the
// handle under the lock; Close marks the object closed and sets the wake event (which ends a
// connect wait and any readable / writable wait), and whoever drops the last use closes the
// handle.
//
// Readiness: once connected, WSAEventSelect ties the socket's FD_READ, FD_WRITE and FD_CLOSE to
// a network event object; a wait is WSAWaitForMultipleEvents on that object and the wake event,
// and WSAEnumNetworkEvents resets the object after it fired. Winsock records FD_READ again only
// after a recv, and FD_WRITE only after a send that would have blocked, which is exactly when the
// transport waits.
#include "platform/win32/windows_headers.h"
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <mstcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/mutex.h"
#include "platform/socket.h"

// Older SDK headers lack the acknowledgement-frequency control; its value is fixed by the
// Winsock ABI: _WSAIOW(IOC_VENDOR, 23).
#ifndef SIO_TCP_SET_ACK_FREQUENCY
#define SIO_TCP_SET_ACK_FREQUENCY _WSAIOW(IOC_VENDOR, 23)
#endif

namespace quorix::platform {
namespace {

constexpr int kSocketBufferBytes = 0x800000;  // 8 MiB each way
// How long a cancelled connect may take to hand its OVERLAPPED record back. Cancellation of a
// pending connect completes at once on every Windows we know; the bound only keeps a broken
// system from hanging the network thread.
constexpr DWORD kCancelWaitMs = 5000;
// Longest single wait for bytes before the socket is asked whether some arrived unannounced.
constexpr DWORD kReadRecheckMs = 20;

// The OVERLAPPED record of one ConnectEx and its manual-reset event. Heap-allocated: if the
// system never hands a cancelled record back, it is leaked on purpose rather than freed while the
// system may still write to it.
struct ConnectRecord {
  OVERLAPPED overlapped{};
};

class WinsockSocket final : public Socket {
 public:
  WinsockSocket(SOCKET handle, HANDLE wake, WSAEVENT network)
      : handle_(handle), wake_(wake), network_(network) {}

  ~WinsockSocket() override {
    // No call is in flight any more (the owner's guarantee), so no use is outstanding.
    if (handle_ != INVALID_SOCKET) closesocket(handle_);
    if (wake_ != nullptr) CloseHandle(wake_);
    if (network_ != WSA_INVALID_EVENT) WSACloseEvent(network_);
  }

  WaitResult WaitReadable(std::uint32_t timeout_ms) override {
    return WaitReady(FD_READ | FD_CLOSE, timeout_ms);
  }
  WaitResult WaitWritable(std::uint32_t timeout_ms) override {
    return WaitReady(FD_WRITE | FD_CLOSE, timeout_ms);
  }

  void Close() override {
    std::lock_guard<Mutex> lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (wake_ != nullptr) SetEvent(wake_);
    if (users_ == 0) CloseHandleLocked();
  }

  bool ConnectTimed(const SocketAddress& address, std::uint32_t timeout_ms) override {
    const SOCKET handle = AcquireUse();
    if (handle == INVALID_SOCKET) return false;
    const bool connected = ConnectUsing(handle, address, timeout_ms);
    ReleaseUse();
    return connected;
  }

  IoResult Receive(void* buffer, std::size_t count, std::size_t* transferred) override {
    *transferred = 0;
    const SOCKET handle = AcquireUse();
    if (handle == INVALID_SOCKET) return IoResult::Error;
    const int length = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    const int result = recv(handle, static_cast<char*>(buffer), length, 0);
    const int error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
    ReleaseUse();
    return Classify(result, error, transferred);
  }

  IoResult Send(const void* buffer, std::size_t count, std::size_t* transferred) override {
    *transferred = 0;
    const SOCKET handle = AcquireUse();
    if (handle == INVALID_SOCKET) return IoResult::Error;
    const int length = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    const int result = send(handle, static_cast<const char*>(buffer), length, 0);
    const int error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
    ReleaseUse();
    return Classify(result, error, transferred);
  }

 private:
  // Reading and writing share one network event. Winsock reports each network event once and
  // posts it again only after the matching recv or send, so an event that a wait for the other
  // direction took off the object is kept in pending_ for the wait that wants it.
  WaitResult WaitReady(long wanted, std::uint32_t timeout_ms) {
    const SOCKET handle = AcquireUse();
    if (handle == INVALID_SOCKET) return WaitResult::Closed;
    WaitResult result = WaitResult::Closed;
    if (registered_ && wake_ != nullptr) {
      const std::int64_t start = static_cast<std::int64_t>(GetTickCount64());
      // Bytes already waiting need no wait. Asking is also what keeps a stale FD_READ (one whose
      // bytes an earlier recv took) from passing for new bytes.
      auto bytes_waiting = [&] {
        u_long waiting = 0;
        return ioctlsocket(handle, FIONREAD, &waiting) == 0 && waiting > 0;
      };
      const bool reading = (wanted & FD_READ) != 0;
      if (reading) {
        pending_ &= ~FD_READ;
        if (bytes_waiting()) pending_ |= FD_READ;
      }
      for (;;) {
        if ((pending_ & wanted) != 0) {
          // FD_CLOSE stays: every later wait must see the end as well.
          pending_ &= ~(wanted & ~FD_CLOSE);
          result = WaitResult::Ready;
          break;
        }
        DWORD limit = WSA_INFINITE;
        if (timeout_ms != kWaitForever) {
          const std::int64_t spent = static_cast<std::int64_t>(GetTickCount64()) - start;
          if (spent >= static_cast<std::int64_t>(timeout_ms)) {
            result = WaitResult::TimedOut;
            break;
          }
          limit = static_cast<DWORD>(static_cast<std::int64_t>(timeout_ms) - spent);
        }
        // Winsock records FD_READ again only after a recv; an implementation that misses one
        // (Wine 8 does at times, after a recv it completed without waiting) would leave bytes
        // unread until more arrive. A wait for bytes is therefore cut into slices after which
        // FIONREAD is asked again: a missed event costs at most one slice.
        const bool sliced = reading && limit > kReadRecheckMs;
        const DWORD slice = sliced ? kReadRecheckMs : limit;
        WSAEVENT waits[2] = {network_, wake_};
        const DWORD waited = WSAWaitForMultipleEvents(2, waits, FALSE, slice, FALSE);
        if (IsClosed()) break;
        if (waited == WSA_WAIT_TIMEOUT) {
          if (sliced) {
            if (bytes_waiting()) pending_ |= FD_READ;
            continue;
          }
          result = WaitResult::TimedOut;
          break;
        }
        if (waited != WSA_WAIT_EVENT_0) break;  // the wake event, or the wait failed
        WSANETWORKEVENTS events{};
        // Resets the network event and tells which events it carried.
        if (WSAEnumNetworkEvents(handle, network_, &events) != 0) break;
        pending_ |= events.lNetworkEvents & (FD_READ | FD_WRITE | FD_CLOSE);
      }
    }
    ReleaseUse();
    return result;
  }

  static IoResult Classify(int result, int error, std::size_t* transferred) {
    if (result > 0) {
      *transferred = static_cast<std::size_t>(result);
      return IoResult::Done;
    }
    if (result == 0) return IoResult::Closed;
    if (error == WSAEWOULDBLOCK) return IoResult::WouldBlock;
    return IoResult::Error;
  }

  // The handle, or INVALID_SOCKET when the object is closed. A successful call must be paired
  // with ReleaseUse.
  SOCKET AcquireUse() {
    std::lock_guard<Mutex> lock(mutex_);
    if (closed_ || handle_ == INVALID_SOCKET) return INVALID_SOCKET;
    ++users_;
    return handle_;
  }

  void ReleaseUse() {
    std::lock_guard<Mutex> lock(mutex_);
    --users_;
    if (closed_ && users_ == 0) CloseHandleLocked();
  }

  void CloseHandleLocked() {
    if (handle_ == INVALID_SOCKET) return;
    // The abortive linger makes this a reset: nothing is drained after a stop.
    closesocket(handle_);
    handle_ = INVALID_SOCKET;
  }

  bool IsClosed() {
    std::lock_guard<Mutex> lock(mutex_);
    return closed_;
  }

  bool ConnectUsing(SOCKET handle, const SocketAddress& address, std::uint32_t timeout_ms) {
    sockaddr_storage local{};
    int address_size = 0;
    if (address.family == AF_INET) {
      auto* any = reinterpret_cast<sockaddr_in*>(&local);
      any->sin_family = AF_INET;
      any->sin_addr.s_addr = htonl(INADDR_ANY);
      any->sin_port = 0;
      address_size = sizeof(sockaddr_in);  // 16 bytes
    } else if (address.family == AF_INET6) {
      auto* any = reinterpret_cast<sockaddr_in6*>(&local);
      any->sin6_family = AF_INET6;
      any->sin6_addr = in6addr_any;
      any->sin6_port = 0;
      address_size = sizeof(sockaddr_in6);  // 28 bytes
    } else {
      return false;
    }
    if (address.bytes.size() < static_cast<std::size_t>(address_size)) return false;
    // Copied out so the system sees a properly aligned address.
    sockaddr_storage remote{};
    std::memcpy(&remote, address.bytes.data(), static_cast<std::size_t>(address_size));

    // ConnectEx insists on a bound socket.
    if (bind(handle, reinterpret_cast<const sockaddr*>(&local), address_size) == SOCKET_ERROR) {
      return false;
    }
    GUID connect_ex_id = WSAID_CONNECTEX;
    LPFN_CONNECTEX connect_ex = nullptr;
    DWORD returned = 0;
    if (WSAIoctl(handle, SIO_GET_EXTENSION_FUNCTION_POINTER, &connect_ex_id, sizeof(connect_ex_id),
                 &connect_ex, sizeof(connect_ex), &returned, nullptr, nullptr) == SOCKET_ERROR ||
        connect_ex == nullptr) {
      return false;
    }
    auto record = std::make_unique<ConnectRecord>();
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) return false;
    record->overlapped.hEvent = done;

    const BOOL started = connect_ex(handle, reinterpret_cast<const sockaddr*>(&remote),
                                    address_size, nullptr, 0, nullptr, &record->overlapped);
    // A connect that failed at once has nothing pending: no reason to sit out the time limit.
    if (!started && WSAGetLastError() != ERROR_IO_PENDING) {
      CloseHandle(done);
      return false;
    }

    HANDLE waits[2] = {done, wake_};
    const DWORD wait_count = wake_ != nullptr ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(wait_count, waits, FALSE, timeout_ms);
    bool connected = false;
    if (waited == WAIT_OBJECT_0) {
      DWORD transferred = 0;
      const BOOL finished = GetOverlappedResult(reinterpret_cast<HANDLE>(handle),
                                                &record->overlapped, &transferred, FALSE);
      // A finished connect leaves the error of its start (ERROR_IO_PENDING) or 0 behind; any
      // other value is the reason it failed.
      const int error = WSAGetLastError();
      connected = finished || error == 0 || error == ERROR_IO_PENDING;
      // A Close that raced with the completion still wins.
      if (IsClosed()) connected = false;
    } else {
      // Out of time, or Close wants out. The system owns the OVERLAPPED record until the connect
      // completes, so it is cancelled and its completion awaited before the record is freed.
      CancelIoEx(reinterpret_cast<HANDLE>(handle), &record->overlapped);
      if (WaitForSingleObject(done, kCancelWaitMs) != WAIT_OBJECT_0) {
        (void)record.release();
        return false;
      }
    }
    CloseHandle(done);
    if (connected) {
      // Makes getpeername, shutdown and the socket options behave as on a connect()ed socket.
      setsockopt(handle, SOL_SOCKET, SO_UPDATE_CONNECT_CONTEXT, nullptr, 0);
      // Selected only now, so the pending ConnectEx never shares the socket with it. Conditions
      // that already hold (bytes that arrived with the connect) are recorded at once. Without
      // it no wait can end but by time or Close, so the connection is refused.
      registered_ = network_ != WSA_INVALID_EVENT &&
                    WSAEventSelect(handle, network_, FD_READ | FD_WRITE | FD_CLOSE) == 0;
      connected = registered_;
    }
    return connected;
  }

  Mutex mutex_;
  SOCKET handle_;            // guarded by mutex_; INVALID_SOCKET once closed
  HANDLE wake_;              // manual-reset, set by Close; may be null (then waits run to time-out)
  WSAEVENT network_;         // FD_READ / FD_WRITE / FD_CLOSE of the connected socket
  bool registered_ = false;  // WSAEventSelect done; network thread only (connect, then waits)
  long pending_ = 0;         // network events taken off network_ and not yet waited for; ditto
  int users_ = 0;            // calls currently using handle_; guarded by mutex_
  bool closed_ = false;      // Close was called; guarded by mutex_
};

void SetOption(SOCKET handle, int level, int name, const void* value, int size) {
  // Each option only tunes latency or buffering; a system without one still connects.
  (void)setsockopt(handle, level, name, static_cast<const char*>(value), size);
}

}  // namespace

std::unique_ptr<Socket> Socket::Create(const SocketAddress& address, bool* nonblocking_failed) {
  if (nonblocking_failed != nullptr) *nonblocking_failed = false;
  const SOCKET handle = socket(address.family, address.socktype, address.protocol);
  if (handle == INVALID_SOCKET) return nullptr;
  u_long nonblocking = 1;
  if (ioctlsocket(handle, FIONBIO, &nonblocking) == SOCKET_ERROR) {
    if (nonblocking_failed != nullptr) *nonblocking_failed = true;
    closesocket(handle);
    return nullptr;
  }
  const int buffer_bytes = kSocketBufferBytes;
  SetOption(handle, SOL_SOCKET, SO_SNDBUF, &buffer_bytes, sizeof(buffer_bytes));
  SetOption(handle, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof(buffer_bytes));
  const BOOL no_delay = TRUE;
  SetOption(handle, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof(no_delay));
  linger abortive{};
  abortive.l_onoff = 1;
  abortive.l_linger = 0;
  SetOption(handle, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
  DWORD every_segment = 1;
  DWORD returned = 0;
  (void)WSAIoctl(handle, SIO_TCP_SET_ACK_FREQUENCY, &every_segment, sizeof(every_segment), nullptr,
                 0, &returned, nullptr, nullptr);
  // Manual reset: once Close sets it, every later wait on this object ends at once.
  HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WSAEVENT network = WSACreateEvent();
  return std::make_unique<WinsockSocket>(handle, wake, network);
}

}  // namespace quorix::platform
