// A plain non-recursive lock (a critical section on Windows), usable with std::lock_guard.
#pragma once

#include <memory>

namespace quorix::platform {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorix::platform
