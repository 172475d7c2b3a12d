// A critical section: cheap when uncontended, which is nearly always for our few local locks.
#include "platform/win32/windows_headers.h"

#include "platform/mutex.h"

namespace quorix::platform {

struct Mutex::Impl {
  CRITICAL_SECTION section;
};

Mutex::Mutex() : impl_(std::make_unique<Impl>()) { InitializeCriticalSection(&impl_->section); }

Mutex::~Mutex() { DeleteCriticalSection(&impl_->section); }

void Mutex::lock() { EnterCriticalSection(&impl_->section); }

void Mutex::unlock() { LeaveCriticalSection(&impl_->section); }

}  // namespace quorix::platform
