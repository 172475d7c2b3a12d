// How the Media SDK runtime's implementations map to GPUs: MFX_IMPL_HARDWARE, _HARDWARE2,
// _HARDWARE3 and _HARDWARE4 are the first four DXGI adapters by ordinal, counting every adapter,
// Intel or not. Pure functions of an adapter list (dxgi_adapter_list.h), any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "video/decode/qsv/dxgi_adapter_list.h"
#include "video/decode/qsv/mfx_api.h"

namespace quorix::video {

inline constexpr int kMediaSdkImplementations = 4;

// The implementation, with MFX_IMPL_VIA_D3D11, that decodes on the GPU with `luid`: decided by
// the first described Intel adapter with that LUID. 0 when there is none or its ordinal is
// beyond the fourth.
mfx::mfxIMPL MediaSdkImplementationFor(const std::vector<DxgiAdapterRecord>& adapters,
                                       std::uint64_t luid);

// Implementation i's name and LUID: the row of ordinal i, filled only for a described Intel
// adapter that supports IDXGIDevice; other rows (and ordinals without an adapter) stay empty.
struct MediaSdkAdapterRow {
  std::wstring name;
  std::uint64_t luid = 0;
};
MediaSdkAdapterRow MediaSdkRowFor(const std::vector<DxgiAdapterRecord>& adapters, int ordinal);

// MFX_IMPL_HARDWARE.. for implementation i (0 to 3), with MFX_IMPL_VIA_D3D11.
mfx::mfxIMPL MediaSdkHardware(int index);

}  // namespace quorix::video
