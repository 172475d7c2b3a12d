// A kernel auto-reset event: one Set releases one waiter, or the next one to wait.
#include "platform/win32/windows_headers.h"

#include "platform/event.h"

namespace quorix::platform {
namespace {

static_assert(kWaitInfinite == INFINITE, "the infinite wait is the system's own value");

class Win32Event final : public Event {
 public:
  explicit Win32Event(HANDLE handle) : handle_(handle) {}

  // Released as every owned event is: set (so that nobody is left waiting), then closed.
  ~Win32Event() override {
    SetEvent(handle_);
    CloseHandle(handle_);
  }

  void Set() override { SetEvent(handle_); }
  void Reset() override { ResetEvent(handle_); }

  bool Wait(std::uint32_t timeout_ms) override {
    return WaitForSingleObject(handle_, static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
  }

 private:
  HANDLE handle_;  // owned, never null
};

}  // namespace

std::unique_ptr<Event> Event::Create() {
  HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (handle == nullptr) return nullptr;
  return std::make_unique<Win32Event>(handle);
}

}  // namespace quorix::platform
