// The AMD section of the decoder list: "AMF_AV1" and "AMF_H264", each with the AMD adapters on
// which the runtime offers a hardware decoder component for that codec. One runtime context
// serves every adapter; everything opened here is closed before the section returns.
//
// Thread: the application's, inside QuorixPlayer::Init. On Linux there are no DXGI adapters for
// the runtime, so the section appends nothing there.
#include <utility>
#include <vector>

#include "video/decode/amf/amd_graphics_devices.h"
#include "video/decode/amf/amf_api.h"
#include "video/decode/amf/amf_runtime.h"
#include "video/decode/codec_enumeration.h"

namespace quorix::video {

namespace {

using namespace amf;

#if defined(_WIN32)

// True when the context offers `id` as a component whose caps say hardware acceleration.
bool HasHardwareDecoder(AMFFactory* factory, AMFContext* context, const wchar_t* id) {
  AMFComponent* component = nullptr;
  if (factory->CreateComponent(context, id, &component) != AMF_OK || component == nullptr) {
    return false;
  }
  bool hardware = false;
  AMFCaps* caps = nullptr;
  if (component->GetCaps(&caps) == AMF_OK && caps != nullptr) {
    hardware = caps->GetAccelerationType() == AMF_ACCEL_HARDWARE;
    caps->Release();
  }
  component->Terminate();
  component->Release();
  return hardware;
}

// Makes the device of `api` on the adapter and hands it to the context. Returns the device (one
// reference, released by the caller once the adapter has been probed) or null when either step
// fails.
IUnknown* InitContextOn(AMFContext* context, GraphicsApi api, IDXGIAdapter* adapter, UINT ordinal) {
  IUnknown* device = nullptr;
  bool ok = false;
  if (api == GraphicsApi::D3D11) {
    ID3D11Device* d3d11 = CreateAmdD3D11Device(adapter);
    device = d3d11;
    ok = d3d11 != nullptr && context->InitDX11(d3d11, AMF_DX11_0) == AMF_OK;
  } else if (api == GraphicsApi::D3D9Ex) {
    IDirect3DDevice9Ex* d3d9 = CreateAmdD3D9ExDevice(ordinal);
    device = d3d9;
    ok = d3d9 != nullptr && context->InitDX9(d3d9) == AMF_OK;
  }
  if (!ok && device != nullptr) {
    device->Release();
    device = nullptr;
  }
  return device;
}

void WalkAdapters(AMFFactory* factory, AMFContext* context, GraphicsApi api,
                  std::vector<VideoCodecGpuEntry>* av1, std::vector<VideoCodecGpuEntry>* h264) {
  IDXGIFactory* dxgi = nullptr;
  if (FAILED(CreateDXGIFactory(__uuidof(IDXGIFactory), reinterpret_cast<void**>(&dxgi))) ||
      dxgi == nullptr) {
    return;
  }
  // Bounded like every adapter walk here: a driver that never says "not found" ends at 4096.
  for (UINT ordinal = 0; ordinal < 4096; ++ordinal) {
    IDXGIAdapter* adapter = nullptr;
    if (FAILED(dxgi->EnumAdapters(ordinal, &adapter)) || adapter == nullptr) break;
    DXGI_ADAPTER_DESC desc = {};
    LARGE_INTEGER umd_version = {};
    if (SUCCEEDED(adapter->GetDesc(&desc)) &&
        SUCCEEDED(adapter->CheckInterfaceSupport(__uuidof(IDXGIDevice), &umd_version)) &&
        desc.VendorId == kAmdVendorId) {
      IUnknown* device = InitContextOn(context, api, adapter, ordinal);
      const bool has_av1 = device != nullptr && HasHardwareDecoder(factory, context, kAv1DecoderId);
      const bool has_h264 =
          device != nullptr && HasHardwareDecoder(factory, context, kH264DecoderId);
      if (device != nullptr) device->Release();
      VideoCodecGpuEntry gpu;
      // The description is a fixed array that a driver may fill to the last element.
      gpu.name.assign(desc.Description,
                      wcsnlen(desc.Description, sizeof desc.Description / sizeof(wchar_t)));
      gpu.luid = PackLuid(desc.AdapterLuid.LowPart, desc.AdapterLuid.HighPart);
      if (has_av1) av1->push_back(gpu);
      if (has_h264) h264->push_back(gpu);
    }
    adapter->Release();
  }
  dxgi->Release();
}

#endif

VideoCodecEntry MakeEntry(const char* id, const char* display_name, const char* codec_name,
                          std::vector<VideoCodecGpuEntry> gpus) {
  VideoCodecEntry entry;
  entry.gpus = std::move(gpus);
  entry.id = id;
  entry.display_name = display_name;
  entry.codec_name = codec_name;
  entry.hardware = true;
  return entry;
}

}  // namespace

void EnumerateAmdDecoders(std::vector<VideoCodecEntry>* entries) {
  if (entries == nullptr) return;
  AmfRuntime runtime;
  if (!runtime.loaded()) return;
  const GraphicsApi api = ChooseGraphicsApi();

  AMFFactory* factory = nullptr;
  amf_uint64 version = 0;
  AMFContext* context = nullptr;
  const bool ready = runtime.CreateFactory(&factory, &version) &&
                     factory->CreateContext(&context) == AMF_OK && context != nullptr;

  std::vector<VideoCodecGpuEntry> av1;
  std::vector<VideoCodecGpuEntry> h264;
#if defined(_WIN32)
  if (ready && api != GraphicsApi::None) WalkAdapters(factory, context, api, &av1, &h264);
#else
  (void)api;
  (void)ready;
#endif
  if (context != nullptr) {
    context->Terminate();
    context->Release();
  }
  if (!av1.empty()) {
    entries->push_back(MakeEntry("AMF_AV1", "AV1 (AMD UVD/VCN)", "AV1", std::move(av1)));
  }
  if (!h264.empty()) {
    entries->push_back(MakeEntry("AMF_H264", "H.264 (AMD UVD/VCN)", "AVC", std::move(h264)));
  }
}

}  // namespace quorix::video
