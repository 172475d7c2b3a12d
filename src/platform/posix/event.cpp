// Auto-reset event from a mutex and a condition variable that measures its time-outs on
// CLOCK_MONOTONIC, so a change of the wall clock neither shortens nor stretches a wait.
#include "platform/event.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace quorix::platform {
namespace {

constexpr long kNanosecondsPerSecond = 1000000000L;

class PosixEvent final : public Event {
 public:
  PosixEvent() = default;

  bool Init() {
    pthread_condattr_t attributes;
    if (pthread_condattr_init(&attributes) != 0) return false;
    const bool clock_set = pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0;
    const bool cond_made = clock_set && pthread_cond_init(&cond_, &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!cond_made) return false;
    if (pthread_mutex_init(&mutex_, nullptr) != 0) {
      pthread_cond_destroy(&cond_);
      return false;
    }
    initialised_ = true;
    return true;
  }

  // The owner guarantees no thread is still waiting; a waiter on a destroyed event would be a
  // use after free on every system.
  ~PosixEvent() override {
    if (!initialised_) return;
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mutex_);
  }

  void Set() override {
    pthread_mutex_lock(&mutex_);
    signalled_ = true;
    // One waiter consumes the signal; waking more would only send them back to sleep. Signalled
    // under the lock: a waiter that returns may destroy the event at once, and this thread must
    // be done with the condition variable by then.
    pthread_cond_signal(&cond_);
    pthread_mutex_unlock(&mutex_);
  }

  void Reset() override {
    pthread_mutex_lock(&mutex_);
    signalled_ = false;
    pthread_mutex_unlock(&mutex_);
  }

  bool Wait(std::uint32_t timeout_ms) override {
    pthread_mutex_lock(&mutex_);
    if (timeout_ms == kWaitInfinite) {
      while (!signalled_) pthread_cond_wait(&cond_, &mutex_);
    } else if (!signalled_ && timeout_ms > 0) {
      timespec deadline;
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000u);
      deadline.tv_nsec += static_cast<long>(timeout_ms % 1000u) * 1000000L;
      if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
      }
      // Spurious wake-ups loop back; only the deadline or a Set ends the wait.
      while (!signalled_) {
        if (pthread_cond_timedwait(&cond_, &mutex_, &deadline) == ETIMEDOUT) break;
      }
    }
    const bool was_signalled = signalled_;
    signalled_ = false;  // auto-reset: the signal belongs to this one waiter
    pthread_mutex_unlock(&mutex_);
    return was_signalled;
  }

 private:
  pthread_mutex_t mutex_;
  pthread_cond_t cond_;
  bool signalled_ = false;  // guarded by mutex_
  bool initialised_ = false;
};

}  // namespace

std::unique_ptr<Event> Event::Create() {
  auto event = std::make_unique<PosixEvent>();
  if (!event->Init()) return nullptr;
  return event;
}

}  // namespace quorix::platform
