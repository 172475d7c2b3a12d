// Library threads: every one gets an explicit stack size and priority and is always joined
// before what it uses is destroyed.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace quorix::platform {

enum class ThreadPriority {
  Normal,
  Highest,  // highest normal priority (THREAD_PRIORITY_HIGHEST on Windows)
};

inline constexpr std::size_t kLibraryThreadStackBytes = 8u * 1024u * 1024u;

class Thread {
 public:
  // Starts `body` on a new thread. Returns null when the system refuses the thread or `body` is
  // empty. A priority the system does not grant (unprivileged POSIX processes) is not an error.
  // stack_bytes is the stack size in bytes (a reservation on Windows); 0 takes the system's
  // default. Any thread may start a thread; the returned object belongs to the caller.
  static std::unique_ptr<Thread> Start(std::function<void()> body,
                                       ThreadPriority priority = ThreadPriority::Normal,
                                       std::size_t stack_bytes = kLibraryThreadStackBytes);
  virtual ~Thread() = default;  // joins if Join was not called
  // Waits for the body to return; later calls return at once. Called from the thread itself
  // (a body that destroys its own Thread object) it does not wait but lets the thread finish
  // on its own. Owner's thread only.
  virtual void Join() = 0;
};

// Names the calling thread for debuggers, profilers and the per-thread figures of the load
// benchmark (Linux shows at most 15 bytes; longer names are cut). Best effort: a system without
// thread names ignores it. Called by a library thread on itself, first thing in its body.
void SetCurrentThreadName(const char* name);

}  // namespace quorix::platform
