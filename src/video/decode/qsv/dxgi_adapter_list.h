// The DXGI adapters in the system's order, as the Intel back-end and the Intel enumeration need
// them: the back-end ties a chosen LUID to a Media SDK implementation by the adapter's ordinal,
// and the enumeration names the GPUs it found. Any thread; each call makes and releases its own
// factory.
//
// Linux has no DXGI: the list is always empty there, so a LUID never matches an adapter and no
// GPU gets a name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorix::video {

inline constexpr std::uint32_t kIntelVendorId = 0x8086;

struct DxgiAdapterRecord {
  std::uint32_t ordinal = 0;  // position in the factory's enumeration, counting every adapter
  bool described = false;     // GetDesc succeeded; the fields below are meaningful
  bool supports_dxgi_device = false;  // CheckInterfaceSupport for IDXGIDevice succeeded
  std::uint32_t vendor_id = 0;
  std::uint64_t luid = 0;  // high part in the upper 32 bits
  std::wstring name;       // the adapter's description
};

// Every adapter the factory enumerates, up to `limit` of them, in ordinal order. Empty when no
// factory can be made (and always on Linux).
std::vector<DxgiAdapterRecord> ListDxgiAdapters(std::uint32_t limit);

}  // namespace quorix::video
