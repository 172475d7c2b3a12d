// Run-time loading of vendor runtimes by file name (LoadLibraryA / dlopen). The library is freed
// with the object. Any thread; the object may be shared by threads that only call Symbol.
#pragma once

#include <memory>
#include <string>

namespace quorix::platform {

class DynamicLibrary {
 public:
  // Null when the library cannot be loaded (or the name is null or empty).
  static std::unique_ptr<DynamicLibrary> Open(const char* file_name);
  virtual ~DynamicLibrary() = default;
  // Null when the library does not export `name` (or it is null or empty). The address stays
  // valid for the life of this object.
  virtual void* Symbol(const char* name) = 0;

  template <typename Fn>
  Fn Resolve(const char* name) {
    return reinterpret_cast<Fn>(Symbol(name));
  }

  // Resolves `name` into `slot`; false (and the slot left null) when the library lacks it, so a
  // chain of these joined with && stops at the first missing entry point.
  template <typename Fn>
  bool ResolveInto(const char* name, Fn& slot) {
    slot = Resolve<Fn>(name);
    return slot != nullptr;
  }
};

}  // namespace quorix::platform
