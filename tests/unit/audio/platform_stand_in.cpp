// TEST-ONLY stand-in for the platform primitives the audio pipeline uses (thread, event, mutex,
// clocks), built into the audio tests only while the platform layer's own implementation is not
// in the tree. It is never part of the library.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace quorix::platform {
namespace {

class StandInThread final : public Thread {
 public:
  explicit StandInThread(std::function<void()> body) : thread_(std::move(body)) {}
  // Joining here matters because destroying a std::thread that is still joinable calls
  // std::terminate.
  ~StandInThread() override { Join(); }
  void Join() override {
    // After the first join the thread is no longer joinable, so an explicit Join followed by the
    // destructor's is harmless.
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// An auto-reset event: a successful Wait consumes the signal, and two Sets before a Wait release
// only one.
class StandInEvent final : public Event {
 public:
  void Set() override {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
    cond_.notify_one();
  }
  void Reset() override {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
  }
  bool Wait(std::uint32_t timeout_ms) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout_ms == kWaitInfinite) {
      // The predicate returns at once if Set came first, and goes back to sleep on a spurious
      // wakeup.
      cond_.wait(lock, [this] { return signalled_; });
    } else {
      cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return signalled_; });
    }
    // Still under the lock, so only one waiter takes the signal; after a timeout this is false.
    const bool was = signalled_;
    signalled_ = false;
    return was;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signalled_ = false;
};

}  // namespace

// The priority and the size argument are ignored; the body starts running at once.
std::unique_ptr<Thread> Thread::Start(std::function<void()> body, ThreadPriority, std::size_t) {
  return std::make_unique<StandInThread>(std::move(body));
}

std::unique_ptr<Event> Event::Create() { return std::make_unique<StandInEvent>(); }

struct Mutex::Impl {
  std::mutex mutex;
};
Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}
Mutex::~Mutex() = default;
void Mutex::lock() { impl_->mutex.lock(); }
void Mutex::unlock() { impl_->mutex.unlock(); }

std::int64_t PerformanceCounter() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}
std::int64_t PerformanceFrequency() {
  // Ticks per second: a nanosecond clock has period 1/1000000000, giving 1000000000, so 1500000000
  // ticks make 1.5 seconds.
  return std::chrono::steady_clock::period::den / std::chrono::steady_clock::period::num;
}
double MonotonicSeconds() {
  return static_cast<double>(PerformanceCounter()) / static_cast<double>(PerformanceFrequency());
}
std::int64_t WallClockMilliseconds() {
  // Unlike the steady clock above, this one can jump when the system time is adjusted.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quorix::platform
