// The session transport: connect with a per-address limit, exact-count transfers that sleep in
// the system until the socket is ready (Close cuts the sleep short), and a close that is safe
// from any thread.
#include "stream/stream.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/clock.h"

#include "quorix_build_settings.h"

namespace quorix::stream {
namespace {

struct EndpointOverride {
  platform::Mutex mutex;
  bool active = false;  // guarded by mutex
  std::string host;     // guarded by mutex
  int port = 0;         // guarded by mutex
};

EndpointOverride& TestEndpoint() {
  static EndpointOverride endpoint;
  return endpoint;
}

// A monotonic deadline `milliseconds` from now, in performance-counter ticks.
std::int64_t DeadlineAfter(std::uint32_t milliseconds) {
  const std::int64_t frequency = platform::PerformanceFrequency();
  return platform::PerformanceCounter() + frequency / 1000 * milliseconds +
         frequency % 1000 * milliseconds / 1000;
}

// Whole milliseconds left until `deadline` (rounded up), 0 when it has passed.
std::uint32_t MillisecondsUntil(std::int64_t deadline) {
  const std::int64_t left = deadline - platform::PerformanceCounter();
  if (left <= 0) return 0;
  const std::int64_t ticks_per_ms =
      std::max<std::int64_t>(platform::PerformanceFrequency() / 1000, 1);
  return static_cast<std::uint32_t>(
      std::min<std::int64_t>((left + ticks_per_ms - 1) / ticks_per_ms, 0x7FFFFFFF));
}

}  // namespace

Stream::Stream()
    : close_event_(platform::Event::Create()),
      close_mutex_(std::make_unique<platform::Mutex>()),
      host_(settings::kServiceHost),
      port_(settings::kServicePort) {
  EndpointOverride& endpoint = TestEndpoint();
  std::lock_guard<platform::Mutex> lock(endpoint.mutex);
  if (endpoint.active) {
    host_ = endpoint.host;
    port_ = endpoint.port;
  }
}

Stream::~Stream() {
  Close();
  socket_.reset();
  addresses_.clear();
  // An owned event is released by setting it first, so nobody is left waiting on it.
  if (close_event_) close_event_->Set();
  close_event_.reset();
  close_mutex_.reset();
}

void Stream::OverrideEndpointForTests(const char* host, int port) {
  EndpointOverride& endpoint = TestEndpoint();
  std::lock_guard<platform::Mutex> lock(endpoint.mutex);
  endpoint.active = host != nullptr;
  endpoint.host = host != nullptr ? host : "";
  endpoint.port = port;
}

void Stream::Close() {
  stop_.store(true, std::memory_order_relaxed);
  if (close_event_) close_event_->Set();
  std::lock_guard<platform::Mutex> lock(*close_mutex_);
  ++close_count_;
  // Socket::Close closes the OS handle once however many threads get here; the object itself
  // stays for the network thread, which may still be inside a call on it.
  if (socket_) socket_->Close();
}

void Stream::DiscardSocket() {
  std::unique_ptr<platform::Socket> old;
  {
    std::lock_guard<platform::Mutex> lock(*close_mutex_);
    old = std::move(socket_);
  }
  // Out of reach of other closers now; this thread is the only one left using it.
  if (old) old->Close();
}

int Stream::Connect() {
  // Without the close event a derived session could not sleep until the close; without the
  // read-ahead block nothing could be received. Such a stream never connects.
  if (!close_event_) return 0;
  if (!read_ahead_) {
    read_ahead_.reset(new (std::nothrow) std::uint8_t[kReadAheadBytes]);
    if (!read_ahead_) return 0;
  }
  // Bytes of the previous connection are no part of the next one. A new connection has nothing
  // to read yet, so the first receive waits before it asks.
  read_ahead_begin_ = read_ahead_end_ = 0;
  drained_ = true;
  std::uint64_t closes_at_start;
  {
    std::lock_guard<platform::Mutex> lock(*close_mutex_);
    closes_at_start = close_count_;
  }

  if (!resolved_) {
    // A failed or empty resolution caches nothing, so the next connect asks the resolver again.
    if (platform::Resolve(host_.c_str(), port_, &addresses_) != platform::ResolveResult::Ok) {
      addresses_.clear();
      return -1;
    }
    if (addresses_.empty()) return 0;
    resolved_ = true;
  }

  for (const platform::SocketAddress& address : addresses_) {
    if (!platform::IsInternetFamily(address.family)) continue;
    // The previous connection (or failed attempt) ends here; transfers on it must stop.
    stop_.store(true, std::memory_order_relaxed);
    DiscardSocket();

    bool nonblocking_failed = false;
    std::unique_ptr<platform::Socket> socket =
        platform::Socket::Create(address, &nonblocking_failed);
    if (!socket) {
      // A socket that cannot be made non-blocking would let a transfer block past every stop
      // request; no other address would fare better.
      if (nonblocking_failed) return 0;
      continue;
    }
    platform::Socket* attempt = socket.get();
    {
      std::lock_guard<platform::Mutex> lock(*close_mutex_);
      // A Close from another thread (pause, seek, teardown) while we were resolving or trying an
      // earlier address means the caller no longer wants this connection.
      if (close_count_ != closes_at_start) {
        socket->Close();
        break;
      }
      // Published before the wait so that a Close from another thread cuts the wait short.
      socket_ = std::move(socket);
    }
    if (attempt->ConnectTimed(address, kConnectTimeoutMs)) {
      std::lock_guard<platform::Mutex> lock(*close_mutex_);
      if (close_count_ == closes_at_start) {
        stop_.store(false, std::memory_order_relaxed);
        return 1;
      }
      // Closed while connecting: the connect's success must not undo that Close.
      break;
    }
    // A failed attempt is closed at once rather than left to the next Close: a connect still
    // pending in the system would keep resending its SYN to the unanswering host and hold a
    // descriptor for as long as the session idles between attempts.
    DiscardSocket();
  }
  DiscardSocket();
  stop_.store(false, std::memory_order_relaxed);
  return 0;
}

int Stream::FillReadAhead(std::int64_t* silent_deadline) {
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return -1;
    platform::Socket* socket = socket_.get();
    if (socket == nullptr) return -1;
    if (drained_) {
      const std::uint32_t left = MillisecondsUntil(*silent_deadline);
      if (left == 0) return -1;
      receive_waits_.fetch_add(1, std::memory_order_relaxed);
      switch (socket->WaitReadable(left)) {
        case platform::WaitResult::Ready:
          drained_ = false;
          break;
        case platform::WaitResult::TimedOut:
          // The system may wake a little early; the deadline, not the wait, decides.
          if (MillisecondsUntil(*silent_deadline) > 0) continue;
          return -1;
        case platform::WaitResult::Closed:
          return -1;
      }
    }
    std::size_t moved = 0;
    receive_calls_.fetch_add(1, std::memory_order_relaxed);
    switch (socket->Receive(read_ahead_.get(), kReadAheadBytes, &moved)) {
      case platform::IoResult::Done:
        read_ahead_begin_ = 0;
        read_ahead_end_ = moved;
        // Less than the block: the system's buffer is empty now.
        drained_ = moved < kReadAheadBytes;
        *silent_deadline = DeadlineAfter(kSilentPeerLimitMs);
        return 1;
      case platform::IoResult::Closed:
        return 0;
      case platform::IoResult::WouldBlock:
        empty_receives_.fetch_add(1, std::memory_order_relaxed);
        drained_ = true;
        break;
      case platform::IoResult::Error:
        return -1;
    }
  }
}

int Stream::ReceiveExact(void* buffer, int count) {
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  int received = 0;
  std::int64_t silent_deadline = DeadlineAfter(kSilentPeerLimitMs);
  while (received < count) {
    if (stop_.load(std::memory_order_relaxed)) return -1;
    if (read_ahead_begin_ == read_ahead_end_) {
      if (!read_ahead_) return -1;  // never connected
      const int filled = FillReadAhead(&silent_deadline);
      if (filled <= 0) return filled;
    }
    const std::size_t take =
        std::min(read_ahead_end_ - read_ahead_begin_, static_cast<std::size_t>(count - received));
    std::memcpy(bytes + received, read_ahead_.get() + read_ahead_begin_, take);
    read_ahead_begin_ += take;
    received += static_cast<int>(take);
  }
  return count;
}

bool Stream::SendAll(const void* buffer, int count) {
  if (count < 0 || (count > 0 && buffer == nullptr)) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  int sent = 0;
  std::int64_t silent_deadline = DeadlineAfter(kSilentPeerLimitMs);
  while (sent < count) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    platform::Socket* socket = socket_.get();
    if (socket == nullptr) return false;
    std::size_t moved = 0;
    switch (socket->Send(bytes + sent, static_cast<std::size_t>(count - sent), &moved)) {
      case platform::IoResult::Done:
        sent += static_cast<int>(moved);
        silent_deadline = DeadlineAfter(kSilentPeerLimitMs);
        break;
      case platform::IoResult::Closed:
        return false;
      case platform::IoResult::WouldBlock: {
        const std::uint32_t left = MillisecondsUntil(silent_deadline);
        if (left == 0) return false;
        if (socket->WaitWritable(left) == platform::WaitResult::Closed) return false;
        break;
      }
      case platform::IoResult::Error:
        return false;
    }
  }
  return true;
}

}  // namespace quorix::stream
