/*
 * Walks the DXGI factory's adapters by ordinal and turns each into a plain record, releasing every
 * COM object before returning, so callers hold no DXGI state.
 */
#include "video/decode/qsv/dxgi_adapter_list.h"

#ifdef _WIN32
#include "platform/win32/windows_headers.h"
#include <dxgi.h>

#include <cwchar>
#endif

namespace quorix::video {

#ifdef _WIN32

std::vector<DxgiAdapterRecord> ListDxgiAdapters(std::uint32_t limit) {
  std::vector<DxgiAdapterRecord> adapters;
  IDXGIFactory* factory = nullptr;
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory))) ||
      factory == nullptr) {
    return adapters;
  }
  for (UINT ordinal = 0; ordinal < limit; ++ordinal) {
    IDXGIAdapter* adapter = nullptr;
    const HRESULT found = factory->EnumAdapters(ordinal, &adapter);
    // Only the end of the list stops the walk. Any other failure still appends a record with
    // `described` false, so a record's index in the vector equals its ordinal.
    if (found == DXGI_ERROR_NOT_FOUND) break;
    DxgiAdapterRecord record;
    record.ordinal = ordinal;
    if (SUCCEEDED(found) && adapter != nullptr) {
      DXGI_ADAPTER_DESC desc{};
      if (SUCCEEDED(adapter->GetDesc(&desc))) {
        record.described = true;
        record.vendor_id = desc.VendorId;
        // HighPart 1 with LowPart 0x2A gives 0x10000002A, the same layout ProbeVpl builds from
        // DeviceLUID, so the two compare directly.
        record.luid =
            (static_cast<std::uint64_t>(static_cast<std::uint32_t>(desc.AdapterLuid.HighPart))
             << 32) |
            desc.AdapterLuid.LowPart;
        // The description is a fixed 128-character field; it need not be terminated.
        record.name.assign(desc.Description,
                           wcsnlen(desc.Description, sizeof(desc.Description) / sizeof(wchar_t)));
      }
      // Receives the version the call reports; only success or failure is kept.
      LARGE_INTEGER driver_version{};
      record.supports_dxgi_device =
          SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &driver_version));
      adapter->Release();
    }
    adapters.push_back(std::move(record));
  }
  factory->Release();
  return adapters;
}

#else

std::vector<DxgiAdapterRecord> ListDxgiAdapters(std::uint32_t /*limit*/) { return {}; }

#endif

}  // namespace quorix::video
