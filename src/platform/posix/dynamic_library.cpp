// dlopen with immediate binding, so a runtime missing an entry point fails here rather than at the
// first call, and local symbols, so two vendor runtimes never resolve into each other.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace quorix::platform {
namespace {

class PosixDynamicLibrary final : public DynamicLibrary {
 public:
  explicit PosixDynamicLibrary(void* handle) : handle_(handle) {}
  ~PosixDynamicLibrary() override { dlclose(handle_); }

  void* Symbol(const char* name) override {
    if (name == nullptr) return nullptr;
    return dlsym(handle_, name);
  }

 private:
  void* handle_;  // owned, never null
};

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Open(const char* file_name) {
  if (file_name == nullptr || file_name[0] == '\0') return nullptr;
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return std::make_unique<PosixDynamicLibrary>(handle);
}

}  // namespace quorix::platform
