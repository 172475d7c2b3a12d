// The test's own handle on the fake AMD runtime: its switches and counters (see
// fakes/amd/fake_amf_control.h). Holding it keeps the fake loaded between the product's loads,
// so switches survive them; each test resets them first.
#pragma once

#include <memory>

#include "fakes/amd/fake_amf_control.h"
#include "platform/dynamic_library.h"

namespace quorix::video::testing {

class FakeAmfHandle {
 public:
  FakeAmfHandle();  // loads the fake by the runtime's file name and resets its switches
  bool loaded() const { return set_ != nullptr && get_ != nullptr; }
  void Set(const char* name, long long value) { set_(name, value); }
  long long Get(const char* name) { return get_(name); }

 private:
  std::unique_ptr<platform::DynamicLibrary> library_;
  FakeAmfSet_Fn set_ = nullptr;
  FakeAmfGet_Fn get_ = nullptr;
};

}  // namespace quorix::video::testing
