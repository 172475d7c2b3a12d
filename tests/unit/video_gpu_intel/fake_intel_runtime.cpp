/*
 * Opens a fake Intel runtime and builds the GPU scripts that tests hand to it.
 */
#include "fake_intel_runtime.h"

namespace quorix::video::testing {

FakeIntelRuntime::FakeIntelRuntime(const char* file_name)
    : library_(platform::DynamicLibrary::Open(file_name)) {
  // Without the library both pointers stay null, so ok() returns false.
  if (!library_) return;
  reset_ = library_->Resolve<FakeMfxResetFn>("QuorixFakeMfxReset");
  read_log_ = library_->Resolve<FakeMfxReadLogFn>("QuorixFakeMfxReadLog");
}

FakeMfxImplementation IntelGpu(std::uint64_t luid, bool h264, bool av1) {
  FakeMfxImplementation gpu{};
  gpu.luid = luid;
  gpu.luid_valid = 1;
  gpu.decodes_h264 = h264 ? 1 : 0;
  gpu.decodes_av1 = av1 ? 1 : 0;
  return gpu;
}

FakeMfxScript MachineWith(std::initializer_list<FakeMfxImplementation> gpus) {
  FakeMfxScript script{};
  for (const FakeMfxImplementation& gpu : gpus) {
    // Eight GPUs at most: a ninth and later ones are dropped silently.
    if (script.implementation_count == 8) break;
    script.implementations[script.implementation_count++] = gpu;
  }
  return script;
}

}  // namespace quorix::video::testing
