/*
 * Opens the fake AMD runtime, looks up its two control functions and resets its switches only if
 * both were found.
 */
#include "fake_amf_handle.h"

#include "video/decode/amf/amf_api.h"

namespace quorix::video::testing {

FakeAmfHandle::FakeAmfHandle() : library_(platform::DynamicLibrary::Open(amf::kRuntimeLibrary)) {
  if (!library_) return;
  set_ = library_->Resolve<FakeAmfSet_Fn>("FakeAmfSet");
  get_ = library_->Resolve<FakeAmfGet_Fn>("FakeAmfGet");
  if (loaded()) set_("reset", 0);
}

}  // namespace quorix::video::testing
