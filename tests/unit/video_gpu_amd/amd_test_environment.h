// What the AMD tests need from the machine. Under Wine the program makes the display adapter
// report AMD's vendor id: Wine reads HKCU\Software\Wine\Direct3D VideoPciVendorID (with
// VideoPciDeviceID) when its Direct3D libraries load, which is before main, so a program that
// finds the values unset sets them, runs itself again as a child and restores the previous
// values afterwards (other test programs of the run share the prefix).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorix::video::testing {

struct AmdAdapter {
  std::uint64_t luid = 0;  // high part in the upper 32 bits
  std::wstring name;       // the DXGI description
  unsigned ordinal = 0;    // DXGI ordinal
};

// The first DXGI adapter with vendor id 0x1002; nullopt on Linux and where there is none.
std::optional<AmdAdapter> FirstAmdAdapter();

// "default", "win10", ... as the Wine runner sets it; empty natively.
std::string WinePhase();

// Under the Wine runner the adapter must be there (the program made Wine report it); a missing
// one is a failure of the test set-up, not a reason to skip.
bool AmdAdapterRequired();

}  // namespace quorix::video::testing
