// A plain pthread mutex. Default (non-recursive) attributes: relocking from the owning thread is
// a programming error, as with the Windows critical section we never enter recursively.
#include "platform/mutex.h"

#include <pthread.h>

namespace quorix::platform {

struct Mutex::Impl {
  pthread_mutex_t handle = PTHREAD_MUTEX_INITIALIZER;
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) {}

Mutex::~Mutex() { pthread_mutex_destroy(&impl_->handle); }

void Mutex::lock() { pthread_mutex_lock(&impl_->handle); }

void Mutex::unlock() { pthread_mutex_unlock(&impl_->handle); }

}  // namespace quorix::platform
