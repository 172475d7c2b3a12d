// POSIX threads with an explicit stack size. The priority is best effort: an unprivileged process
// may not raise a thread above its default scheduling, and that is not a failure.
#include "platform/thread.h"

#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace quorix::platform {
namespace {

// How much nicer than its creator a Highest thread asks to be. Windows' THREAD_PRIORITY_HIGHEST
// is two steps above normal; the same distance in nice values is the closest analogue.
constexpr int kHighestNiceStep = 2;

struct StartRecord {
  std::function<void()> body;
  ThreadPriority priority;
};

void RaiseOwnPriority() {
#if defined(__linux__)
  // Linux keeps a nice value per thread; lowering it needs CAP_SYS_NICE or RLIMIT_NICE, so
  // EPERM/EACCES are expected in ordinary processes and ignored.
  const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (current == -1 && errno != 0) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current - kHighestNiceStep);
#endif
}

void* Trampoline(void* argument) {
  // The record is owned by this thread from here on.
  StartRecord* record = static_cast<StartRecord*>(argument);
  if (record->priority == ThreadPriority::Highest) RaiseOwnPriority();
  std::function<void()> body = std::move(record->body);
  delete record;
  body();
  return nullptr;
}

class PosixThread final : public Thread {
 public:
  explicit PosixThread(pthread_t handle) : handle_(handle) {}
  ~PosixThread() override { Join(); }

  void Join() override {
    if (!joinable_) return;
    joinable_ = false;
    // A thread that owns and destroys its own Thread object cannot wait for itself; detaching
    // lets it finish and release its resources instead of deadlocking.
    if (pthread_equal(handle_, pthread_self())) {
      pthread_detach(handle_);
      return;
    }
    pthread_join(handle_, nullptr);
  }

 private:
  pthread_t handle_;
  bool joinable_ = true;  // touched only by the owner's thread
};

}  // namespace

std::unique_ptr<Thread> Thread::Start(std::function<void()> body, ThreadPriority priority,
                                      std::size_t stack_bytes) {
  if (!body) return nullptr;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return nullptr;
  if (stack_bytes != 0) {
    // Below PTHREAD_STACK_MIN pthread_attr_setstacksize refuses; the floor keeps small requests
    // working.
    std::size_t size = stack_bytes;
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) {
      size = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    }
    if (pthread_attr_setstacksize(&attributes, size) != 0) {
      pthread_attr_destroy(&attributes);
      return nullptr;
    }
  }
  auto* record = new StartRecord{std::move(body), priority};
  pthread_t handle;
  const int started = pthread_create(&handle, &attributes, &Trampoline, record);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    delete record;
    return nullptr;
  }
  return std::make_unique<PosixThread>(handle);
}

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) return;
#if defined(__linux__)
  // The kernel keeps 16 bytes with the terminator and refuses longer names outright.
  char shortened[16];
  std::strncpy(shortened, name, sizeof shortened - 1);
  shortened[sizeof shortened - 1] = '\0';
  (void)pthread_setname_np(pthread_self(), shortened);
#endif
}

}  // namespace quorix::platform
