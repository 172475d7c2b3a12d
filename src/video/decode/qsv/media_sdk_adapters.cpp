/*
 * Searches a DXGI adapter list in two directions: from a LUID to the implementation value a
 * session is opened with, and from an ordinal to the name and LUID of its row.
 */
#include "video/decode/qsv/media_sdk_adapters.h"

namespace quorix::video {

mfx::mfxIMPL MediaSdkHardware(int index) {
  // A table, because the values are not consecutive: 2, 5, 6, 7.
  constexpr mfx::mfxIMPL kHardware[kMediaSdkImplementations] = {
      mfx::MFX_IMPL_HARDWARE, mfx::MFX_IMPL_HARDWARE2, mfx::MFX_IMPL_HARDWARE3,
      mfx::MFX_IMPL_HARDWARE4};
  // 0 can mean "none" because every table entry is non-zero; OpenMediaSdkSession gives up on it.
  if (index < 0 || index >= kMediaSdkImplementations) return 0;
  // Index 1 gives 0x0005 | 0x0300 = 0x0305.
  return kHardware[index] | mfx::MFX_IMPL_VIA_D3D11;
}

mfx::mfxIMPL MediaSdkImplementationFor(const std::vector<DxgiAdapterRecord>& adapters,
                                       std::uint64_t luid) {
  for (const DxgiAdapterRecord& adapter : adapters) {
    if (!adapter.described || adapter.vendor_id != kIntelVendorId || adapter.luid != luid) continue;
    return adapter.ordinal < kMediaSdkImplementations
               ? MediaSdkHardware(static_cast<int>(adapter.ordinal))
               : 0;
  }
  return 0;
}

MediaSdkAdapterRow MediaSdkRowFor(const std::vector<DxgiAdapterRecord>& adapters, int ordinal) {
  for (const DxgiAdapterRecord& adapter : adapters) {
    if (static_cast<int>(adapter.ordinal) != ordinal) continue;
    if (adapter.described && adapter.supports_dxgi_device && adapter.vendor_id == kIntelVendorId) {
      return MediaSdkAdapterRow{adapter.name, adapter.luid};
    }
    // The first record with this ordinal settles the row, even when it is unsuitable.
    break;
  }
  return MediaSdkAdapterRow{};
}

}  // namespace quorix::video
