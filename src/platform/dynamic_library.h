// Run-time loading of vendor runtimes by file name (LoadLibraryA / dlopen). The library is freed
// with the object.
#pragma once

#include <memory>
#include <string>

namespace quorix::platform {

class DynamicLibrary {
 public:
  // Null when the library cannot be loaded.
  static std::unique_ptr<DynamicLibrary> Open(const char* file_name);
  virtual ~DynamicLibrary() = default;
  // Null when the library does not export `name`.
  virtual void* Symbol(const char* name) = 0;

  template <typename Fn>
  Fn Resolve(const char* name) {
    return reinterpret_cast<Fn>(Symbol(name));
  }
};

}  // namespace quorix::platform
