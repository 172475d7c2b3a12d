// The AMD media runtime library, loaded by file name, with its two exported entry points.
// Owned by the object that loads it (the back-end or one enumeration run); the library is freed
// with it. Threads: the owner's.
#pragma once

#include <memory>

#include "platform/dynamic_library.h"
#include "video/decode/amf/amf_api.h"

namespace quorix::video::amf {

class AmfRuntime {
 public:
  // Loads kRuntimeLibrary and resolves AMFInit, then AMFQueryVersion. A missing library or entry
  // point leaves the object not loaded.
  AmfRuntime();
  AmfRuntime(const AmfRuntime&) = delete;
  AmfRuntime& operator=(const AmfRuntime&) = delete;

  bool loaded() const { return loaded_; }

  // AMFQueryVersion, then AMFInit with that version. Stores the factory (owned by the runtime)
  // and the version; false when not loaded or either call fails or gives no factory.
  bool CreateFactory(AMFFactory** factory, amf_uint64* version);

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
  AMFInit_Fn init_ = nullptr;
  AMFQueryVersion_Fn query_version_ = nullptr;
  bool loaded_ = false;
};

}  // namespace quorix::video::amf
