// A plain non-recursive lock (a critical section on Windows), usable with std::lock_guard and
// std::unique_lock. Any thread; locking it again from the thread that holds it is a fault.
//
// The two standard holders are specialised below for this type with the thread-safety
// annotations libstdc++ lacks, so that Clang's analysis follows every
// std::lock_guard<platform::Mutex> and std::unique_lock<platform::Mutex> in the tree, and the
// members declared QUORIX_GUARDED_BY a Mutex are checked where they are used.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "platform/thread_annotations.h"

namespace quorix::platform {

class QUORIX_CAPABILITY("mutex") Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() QUORIX_ACQUIRE();
  void unlock() QUORIX_RELEASE();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorix::platform

namespace std {

// The standard lock_guard, with the annotations.
template <>
class QUORIX_SCOPED_CAPABILITY lock_guard<quorix::platform::Mutex> {
 public:
  using mutex_type = quorix::platform::Mutex;
  explicit lock_guard(mutex_type& mutex) QUORIX_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  lock_guard(mutex_type& mutex, adopt_lock_t) QUORIX_REQUIRES(mutex) : mutex_(mutex) {}
  ~lock_guard() QUORIX_RELEASE() { mutex_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  mutex_type& mutex_;
};

// The standard unique_lock over a BasicLockable mutex (no try_lock, no timed locking), with the
// annotations: held from construction, released and taken again by unlock() and lock().
template <>
class QUORIX_SCOPED_CAPABILITY unique_lock<quorix::platform::Mutex> {
 public:
  using mutex_type = quorix::platform::Mutex;
  explicit unique_lock(mutex_type& mutex) QUORIX_ACQUIRE(mutex) : mutex_(&mutex), owns_(true) {
    mutex_->lock();
  }
  unique_lock(mutex_type& mutex, adopt_lock_t) QUORIX_REQUIRES(mutex)
      : mutex_(&mutex), owns_(true) {}
  ~unique_lock() QUORIX_RELEASE() {
    if (owns_) mutex_->unlock();
  }
  unique_lock(const unique_lock&) = delete;
  unique_lock& operator=(const unique_lock&) = delete;

  void lock() QUORIX_ACQUIRE() {
    mutex_->lock();
    owns_ = true;
  }
  void unlock() QUORIX_RELEASE() {
    owns_ = false;
    mutex_->unlock();
  }
  bool owns_lock() const noexcept { return owns_; }
  explicit operator bool() const noexcept { return owns_; }
  mutex_type* mutex() const noexcept { return mutex_; }

 private:
  mutex_type* mutex_;
  bool owns_;
};

}  // namespace std
