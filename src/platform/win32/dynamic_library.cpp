// LoadLibraryA by file name (the system's search order), with the system's error dialogs off for
// the call: a vendor runtime with a missing dependency must fail quietly, not stop the
// application with a message box.
#include "platform/win32/windows_headers.h"

#include "platform/dynamic_library.h"

namespace quorix::platform {
namespace {

class Win32DynamicLibrary final : public DynamicLibrary {
 public:
  explicit Win32DynamicLibrary(HMODULE module) : module_(module) {}
  ~Win32DynamicLibrary() override { FreeLibrary(module_); }

  void* Symbol(const char* name) override {
    if (name == nullptr || name[0] == '\0') return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;  // owned, never null
};

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const char* file_name) {
  if (file_name == nullptr || file_name[0] == '\0') return nullptr;
  DWORD previous_mode = 0;
  const BOOL quiet =
      SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode);
  HMODULE module = LoadLibraryA(file_name);
  if (quiet) SetThreadErrorMode(previous_mode, nullptr);
  if (module == nullptr) return nullptr;
  return std::make_unique<Win32DynamicLibrary>(module);
}

}  // namespace quorix::platform
