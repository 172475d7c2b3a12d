// The Direct3D devices the AMD runtime works on, made the same way by the AMF back-end and by the
// AMD enumeration: the graphics API chosen by the Windows version, the AMD DXGI adapter with a
// given LUID, a Direct3D 11 device (feature level 11.0 only, multithread-protected) and a
// Direct3D 9Ex device on one adapter.
//
// Threads: any; each call stands alone. Ownership: every returned interface carries one reference
// that the caller releases. Linux has no DXGI or Direct3D: there the API choice is None and no
// other function exists.
#pragma once

#include <cstdint>

namespace quorix::video::amf {

inline constexpr std::uint32_t kAmdVendorId = 0x1002;

enum class GraphicsApi {
  None,    // older than Windows 7, or no Windows at all
  D3D11,   // Windows 8 (6.2) or later
  D3D9Ex,  // Windows 7 (6.1)
};

// By VerifyVersionInfoW (major, minor and service-pack major, each greater or equal).
GraphicsApi ChooseGraphicsApi();

}  // namespace quorix::video::amf

// Every user of these recipes also calls the Direct3D interfaces they return, so the Windows
// headers come with them, configured once the same way for the whole back-end.
#if defined(_WIN32)
#include "platform/win32/windows_headers.h"
#include <d3d11.h>
#include <d3d9.h>
#include <dxgi.h>

namespace quorix::video::amf {

// The LUID as the player stores it: high part in the upper 32 bits.
std::uint64_t PackLuid(std::uint32_t low_part, std::int32_t high_part);

// Walks the DXGI adapters for the first with vendor id 0x1002 and LUID `luid`. Returns it (one
// reference) and stores its DXGI ordinal in `ordinal` (may be null); null when there is none.
IDXGIAdapter* FindAmdAdapter(std::uint64_t luid, unsigned* ordinal);

// A Direct3D 11 device of feature level 11.0 on `adapter`, multithread-protected; null when it
// cannot be created.
ID3D11Device* CreateAmdD3D11Device(IDXGIAdapter* adapter);

// A Direct3D 9Ex HAL device on Direct3D 9 adapter `ordinal` (the DXGI ordinal) for video work:
// 1 x 1 back buffer, windowed on the desktop window. Null on any failure.
IDirect3DDevice9Ex* CreateAmdD3D9ExDevice(unsigned ordinal);

}  // namespace quorix::video::amf
#endif
