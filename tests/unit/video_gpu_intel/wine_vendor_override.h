// Windows tests under Wine: the runner's preparation (prepare_wine_intel.sh) makes Wine's DXGI
// adapter report an Intel vendor and device id through HKCU\Software\Wine\Direct3D; the program
// removes both values when it ends, so later programs in the prefix see Wine's own choice again.
#pragma once

#include "platform/win32/windows_headers.h"

#include <gtest/gtest.h>

namespace quorix::video::testing {

class ForgetVendorOverride : public ::testing::Environment {
 public:
  void TearDown() override {
    RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\Wine\\Direct3D", "VideoPciVendorID");
    RegDeleteKeyValueA(HKEY_CURRENT_USER, "Software\\Wine\\Direct3D", "VideoPciDeviceID");
  }
};

}  // namespace quorix::video::testing
