// Windows threads: the stack size is a reservation (not a commit), so 8 MiB per library thread
// costs address space, not memory. The thread starts suspended so its body runs at the requested
// priority from its first instruction.
#include "platform/win32/windows_headers.h"

#include <utility>

#include "platform/thread.h"

namespace quorix::platform {
namespace {

struct StartRecord {
  std::function<void()> body;
};

DWORD WINAPI Trampoline(LPVOID argument) {
  // The record is owned by this thread from here on.
  StartRecord* record = static_cast<StartRecord*>(argument);
  std::function<void()> body = std::move(record->body);
  delete record;
  body();
  return 0;
}

class Win32Thread final : public Thread {
 public:
  Win32Thread(HANDLE handle, DWORD id) : handle_(handle), id_(id) {}
  ~Win32Thread() override { Join(); }

  void Join() override {
    if (handle_ == nullptr) return;
    // A thread that destroys its own Thread object cannot wait for itself; closing the handle
    // lets it run to its end on its own.
    if (GetCurrentThreadId() != id_) WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;  // owned; null once joined. Touched only by the owner's thread.
  DWORD id_;
};

}  // namespace

std::unique_ptr<Thread> Thread::Start(std::function<void()> body, ThreadPriority priority,
                                      std::size_t stack_bytes) {
  if (!body) return nullptr;
  auto* record = new StartRecord{std::move(body)};
  DWORD id = 0;
  HANDLE handle = CreateThread(nullptr, stack_bytes, &Trampoline, record,
                               CREATE_SUSPENDED | STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (handle == nullptr) {
    delete record;
    return nullptr;
  }
  // A refused priority is not an error: the thread still runs, only less favoured.
  if (priority == ThreadPriority::Highest) SetThreadPriority(handle, THREAD_PRIORITY_HIGHEST);
  ResumeThread(handle);
  return std::make_unique<Win32Thread>(handle, id);
}

namespace {

// kernel32's SetThreadDescription (Windows 10 1607 and later, recent Wine). Resolved once, by
// name, so that the DLL still loads on systems without it; those leave their threads unnamed.
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);

SetThreadDescriptionFunction ResolveSetThreadDescription() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  if (kernel32 == nullptr) return nullptr;
  FARPROC entry = GetProcAddress(kernel32, "SetThreadDescription");
  // GetProcAddress hands every entry point out as one pointer type; this one has its own.
  return entry != nullptr
             ? reinterpret_cast<SetThreadDescriptionFunction>(reinterpret_cast<void (*)()>(entry))
             : nullptr;
}

}  // namespace

void SetCurrentThreadName(const char* name) {
  if (name == nullptr) return;
  static const SetThreadDescriptionFunction set_description = ResolveSetThreadDescription();
  if (set_description == nullptr) return;
  // Library names are short ASCII; the same 15-byte cut as on Linux keeps them alike in tools.
  constexpr int kMaxNameBytes = 15;
  wchar_t wide[kMaxNameBytes + 1];
  int length = 0;
  for (; length < kMaxNameBytes && name[length] != '\0'; ++length) {
    const auto byte = static_cast<unsigned char>(name[length]);
    wide[length] = byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
  }
  wide[length] = L'\0';
  (void)set_description(GetCurrentThread(), wide);
}

}  // namespace quorix::platform
