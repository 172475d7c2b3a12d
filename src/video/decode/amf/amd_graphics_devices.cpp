// Direct3D device recipes for the AMD runtime. Direct3D 9 is loaded at run time (d3d9.dll) so
// that the player does not import it: only a Windows 7 machine with an AMD GPU ever needs it.
#include "video/decode/amf/amd_graphics_devices.h"

#if defined(_WIN32)
#include <memory>

#include "platform/dynamic_library.h"
#endif

namespace quorix::video::amf {

#if defined(_WIN32)

namespace {

bool WindowsAtLeast(WORD major, WORD minor, WORD service_pack) {
  OSVERSIONINFOEXW wanted = {};
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.dwMajorVersion = major;
  wanted.dwMinorVersion = minor;
  wanted.wServicePackMajor = service_pack;
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                            mask) != FALSE;
}

using Direct3DCreate9Ex_Fn = HRESULT(WINAPI*)(UINT sdk_version, IDirect3D9Ex** object);

constexpr UINT kD3D9SdkVersion = 32;
constexpr UINT kD3D11SdkVersion = 7;

}  // namespace

GraphicsApi ChooseGraphicsApi() {
  if (WindowsAtLeast(6, 2, 0)) return GraphicsApi::D3D11;
  if (WindowsAtLeast(6, 1, 0)) return GraphicsApi::D3D9Ex;
  return GraphicsApi::None;
}

std::uint64_t PackLuid(std::uint32_t low_part, std::int32_t high_part) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high_part)) << 32) | low_part;
}

IDXGIAdapter* FindAmdAdapter(std::uint64_t luid, unsigned* ordinal) {
  IDXGIFactory* factory = nullptr;
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&factory))) ||
      factory == nullptr) {
    return nullptr;
  }
  IDXGIAdapter* found = nullptr;
  // The walk ends at DXGI_ERROR_NOT_FOUND; any other failure ends it too, since the next ordinal
  // would fail the same way. The ordinal bound keeps a misbehaving driver from looping forever.
  for (UINT i = 0; i < 4096 && found == nullptr; ++i) {
    IDXGIAdapter* adapter = nullptr;
    if (FAILED(factory->EnumAdapters(i, &adapter)) || adapter == nullptr) break;
    DXGI_ADAPTER_DESC desc = {};
    if (SUCCEEDED(adapter->GetDesc(&desc)) && desc.VendorId == kAmdVendorId &&
        PackLuid(desc.AdapterLuid.LowPart, desc.AdapterLuid.HighPart) == luid) {
      found = adapter;
      if (ordinal != nullptr) *ordinal = i;
    } else {
      adapter->Release();
    }
  }
  factory->Release();
  return found;
}

ID3D11Device* CreateAmdD3D11Device(IDXGIAdapter* adapter) {
  if (adapter == nullptr) return nullptr;
  const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* immediate = nullptr;
  const HRESULT hr = D3D11CreateDevice(adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, &level, 1,
                                       kD3D11SdkVersion, &device, nullptr, &immediate);
  if (immediate != nullptr) immediate->Release();
  if (FAILED(hr) || device == nullptr) {
    if (device != nullptr) device->Release();
    return nullptr;
  }
  // The runtime decodes on the presentation thread while the device was made on the network
  // thread; the copies in Decode go through the same device.
  ID3D10Multithread* multithread = nullptr;
  if (SUCCEEDED(device->QueryInterface(__uuidof(ID3D10Multithread),
                                       reinterpret_cast<void**>(&multithread))) &&
      multithread != nullptr) {
    multithread->SetMultithreadProtected(TRUE);
    multithread->Release();
  }
  return device;
}

IDirect3DDevice9Ex* CreateAmdD3D9ExDevice(unsigned ordinal) {
  // The module stays loaded for the life of the process, never freed: a device made from it
  // outlives this call, and freeing it from a static destructor would run inside the loader's
  // DLL detach, where unloading libraries is not allowed.
  static platform::DynamicLibrary* const d3d9 =
      platform::DynamicLibrary::Open("d3d9.dll").release();
  if (d3d9 == nullptr) return nullptr;
  auto create = d3d9->Resolve<Direct3DCreate9Ex_Fn>("Direct3DCreate9Ex");
  if (create == nullptr) return nullptr;
  IDirect3D9Ex* d3d = nullptr;
  if (FAILED(create(kD3D9SdkVersion, &d3d)) || d3d == nullptr) return nullptr;

  IDirect3DDevice9Ex* device = nullptr;
  D3DADAPTER_IDENTIFIER9 identifier = {};
  D3DDISPLAYMODE mode = {};
  D3DCAPS9 caps = {};
  if (SUCCEEDED(d3d->GetAdapterIdentifier(ordinal, 0, &identifier)) &&
      SUCCEEDED(d3d->GetAdapterDisplayMode(ordinal, &mode)) &&
      SUCCEEDED(d3d->GetDeviceCaps(ordinal, D3DDEVTYPE_HAL, &caps))) {
    HWND desktop = GetDesktopWindow();
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = 1;
    params.BackBufferHeight = 1;
    params.BackBufferFormat = D3DFMT_A8R8G8B8;
    params.BackBufferCount = 0;
    params.MultiSampleType = D3DMULTISAMPLE_NONE;
    params.SwapEffect = D3DSWAPEFFECT_COPY;
    params.hDeviceWindow = desktop;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = FALSE;
    params.Flags = D3DPRESENTFLAG_VIDEO;
    params.FullScreen_RefreshRateInHz = 0;
    params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    const DWORD behaviour = (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) != 0 ? 0x846 : 0x826;
    if (FAILED(d3d->CreateDeviceEx(ordinal, D3DDEVTYPE_HAL, desktop, behaviour, &params, nullptr,
                                   &device))) {
      device = nullptr;
    }
  }
  d3d->Release();
  return device;
}

#else

GraphicsApi ChooseGraphicsApi() { return GraphicsApi::None; }

#endif

}  // namespace quorix::video::amf
