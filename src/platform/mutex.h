// A plain non-recursive lock (a critical section on Windows), usable with std::lock_guard. Any
// thread; locking it again from the thread that holds it is a fault.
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
