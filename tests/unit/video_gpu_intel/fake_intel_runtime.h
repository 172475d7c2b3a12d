// The test's handle on a fake Intel runtime: opens the library by the name the product uses (so
// the same file, found through the test's library search path) and keeps it loaded while the
// product opens and frees it, so the script and the log survive between the product's opens.
#pragma once

#include <memory>

#include "fake_mfx_control.h"
#include "platform/dynamic_library.h"

namespace quorix::video::testing {

class FakeIntelRuntime {
 public:
  // `file_name`: mfx::kVplLibraryName or mfx::kMediaSdkLibraryName. ok() is false when the
  // library cannot be found or is not one of our fakes.
  explicit FakeIntelRuntime(const char* file_name);
  bool ok() const { return reset_ != nullptr && read_log_ != nullptr; }
  void Script(const FakeMfxScript& script) { reset_(&script); }
  FakeMfxLog Log() const {
    FakeMfxLog log{};
    read_log_(&log);
    return log;
  }
  platform::DynamicLibrary* library() { return library_.get(); }

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
  FakeMfxResetFn reset_ = nullptr;
  FakeMfxReadLogFn read_log_ = nullptr;
};

// A GPU of the fake: decodes H.264 and AV1 up to 8192 x 8192 unless changed.
FakeMfxImplementation IntelGpu(std::uint64_t luid, bool h264 = true, bool av1 = true);

// Script with the given GPUs and default decoding behaviour.
FakeMfxScript MachineWith(std::initializer_list<FakeMfxImplementation> gpus);

}  // namespace quorix::video::testing
