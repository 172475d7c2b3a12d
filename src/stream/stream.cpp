// The session transport: connect with a per-address limit, exact-count transfers with 1 ms waits
// that Close cuts short, and a close that is safe from any thread.
#include "stream/stream.h"

#include <mutex>
#include <utility>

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

}  // namespace

Stream::Stream()
    : wake_event_(platform::Event::Create()),
      close_event_(platform::Event::Create()),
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
  if (wake_event_) wake_event_->Set();
  wake_event_.reset();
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
  if (wake_event_) wake_event_->Set();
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
  // Without the wait event a would-block retry could not sleep, and the 2000-retry limit would
  // pass in microseconds; such a stream never connects.
  if (!wake_event_ || !close_event_) return 0;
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

int Stream::ReceiveExact(void* buffer, int count) {
  if (count < 0 || (count > 0 && buffer == nullptr)) return -1;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  int received = 0;
  int retries = 0;
  while (received < count) {
    if (stop_.load(std::memory_order_relaxed)) return -1;
    platform::Socket* socket = socket_.get();
    if (socket == nullptr) return -1;
    std::size_t moved = 0;
    switch (socket->Receive(bytes + received, static_cast<std::size_t>(count - received), &moved)) {
      case platform::IoResult::Done:
        received += static_cast<int>(moved);
        retries = 0;
        break;
      case platform::IoResult::Closed:
        return 0;
      case platform::IoResult::WouldBlock:
        empty_receives_.fetch_add(1, std::memory_order_relaxed);
        if (++retries >= kWouldBlockLimit) return -1;
        wake_event_->Wait(1);
        break;
      case platform::IoResult::Error:
        return -1;
    }
  }
  return count;
}

bool Stream::SendAll(const void* buffer, int count) {
  if (count < 0 || (count > 0 && buffer == nullptr)) return false;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  int sent = 0;
  int retries = 0;
  while (sent < count) {
    if (stop_.load(std::memory_order_relaxed)) return false;
    platform::Socket* socket = socket_.get();
    if (socket == nullptr) return false;
    std::size_t moved = 0;
    switch (socket->Send(bytes + sent, static_cast<std::size_t>(count - sent), &moved)) {
      case platform::IoResult::Done:
        sent += static_cast<int>(moved);
        retries = 0;
        break;
      case platform::IoResult::Closed:
        return false;
      case platform::IoResult::WouldBlock:
        if (++retries >= kWouldBlockLimit) return false;
        wake_event_->Wait(1);
        break;
      case platform::IoResult::Error:
        return false;
    }
  }
  return true;
}

}  // namespace quorix::stream
