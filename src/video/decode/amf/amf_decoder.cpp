#include "video/decode/amf/amf_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "video/decode/amf/amd_graphics_devices.h"
#include "video/decode/bitstream/sps_reader.h"

namespace quorix::video {

namespace {

using namespace amf;

// The component's timestamps count 100 ns. A 90 kHz tick is 1000/9 of them: rounded down on the
// way in and up on the way back, every 32-bit timestamp comes back as it went in.
amf_pts PtsOf(std::uint32_t timestamp) { return static_cast<amf_pts>(timestamp) * 1000 / 9; }
std::uint32_t TimestampOf(amf_pts pts) {
  if (pts < 0) return 0;  // none was kept
  return static_cast<std::uint32_t>((pts * 9 + 8) / 1000);
}

// Releases an AMF reference when the scope ends, on every exit of Init and Decode.
template <typename T>
class Held {
 public:
  Held() = default;
  ~Held() { ReleaseInterface(object_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  T** out() { return &object_; }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Smallest parameter sets the configuration record can be built from: the start code, the NAL
// header, then (SPS) profile, compatibility flags and level.
constexpr std::uint64_t kMinSpsBytes = 8;
constexpr std::uint64_t kMinPpsBytes = 5;
constexpr std::uint64_t kStartCodeBytes = 4;

void PutBigEndian16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

}  // namespace

AMFDecoder::AMFDecoder() = default;

AMFDecoder::~AMFDecoder() { Close(); }

bool AMFDecoder::Init(DecoderCallback* decoder_callback, const CodecConfig* config) {
  callback = decoder_callback;
  if (!loaded() || config == nullptr) return false;
  if (!runtime_.CreateFactory(&factory_, &runtime_version_)) return false;
  if (factory_->GetTrace(&trace_) != AMF_OK || trace_ == nullptr) return false;
  if (factory_->GetDebug(&debug_) != AMF_OK || debug_ == nullptr) return false;
  // The runtime's own console and debugger output would interleave with the application's.
  trace_->EnableWriter(L"Console", false);
  trace_->EnableWriter(L"DebugOutput", false);

  if (context_ != nullptr) {
    context_->Terminate();
    ReleaseInterface(context_);
  }
  if (factory_->CreateContext(&context_) != AMF_OK || context_ == nullptr) return false;
  if (!OpenDevice()) return false;
  if (codec != VideoCodecType::H264) return false;
  return SetUpComponent(*config);
}

bool AMFDecoder::OpenDevice() {
  const GraphicsApi api = ChooseGraphicsApi();
  dx11_mode_ = api == GraphicsApi::D3D11;
  dx9_mode_ = api == GraphicsApi::D3D9Ex;
#if defined(_WIN32)
  unsigned ordinal = 0;
  IDXGIAdapter* adapter = nullptr;
  if (dx11_mode_ || dx9_mode_) adapter = FindAmdAdapter(adapter_luid, &ordinal);
  if (adapter == nullptr) return false;
  if (dx11_mode_) {
    ID3D11Device* device = CreateAmdD3D11Device(adapter);
    adapter->Release();
    if (device == nullptr) return false;
    d3d11_device_ = device;
    return context_->InitDX11(device, AMF_DX11_0) == AMF_OK;
  }
  adapter->Release();
  IDirect3DDevice9Ex* device = CreateAmdD3D9ExDevice(ordinal);
  if (device == nullptr) return false;
  d3d9_device_ = device;
  return context_->InitDX9(device) == AMF_OK;
#else
  return false;
#endif
}

bool AMFDecoder::SetUpComponent(const CodecConfig& config) {
  ReleaseInterface(component_);
  if (factory_->CreateComponent(context_, kH264DecoderId, &component_) != AMF_OK ||
      component_ == nullptr) {
    return false;
  }
  if (component_->HasProperty(L"TimestampMode")) {
    AMFVariantStruct mode = {};
    mode.type = AMF_VARIANT_INT64;
    // Each picture keeps its own unit's timestamp, reordered or not.
    mode.int64Value = AMF_TS_PRESENTATION;
    if (component_->SetProperty(L"TimestampMode", mode) != AMF_OK) return false;
  }

  // The configuration record needs the SPS's profile, flags and level bytes and the lengths as
  // 16-bit fields; anything shorter or longer cannot be described and fails here rather than
  // being read beyond its end.
  const std::uint64_t sps_size = config.sps_size & 0xFFFFFFFFu;
  const std::uint64_t pps_size = config.pps_size & 0xFFFFFFFFu;
  if (config.sps == nullptr || config.pps == nullptr || sps_size < kMinSpsBytes ||
      pps_size < kMinPpsBytes || sps_size - kStartCodeBytes > 0xFFFF ||
      pps_size - kStartCodeBytes > 0xFFFF) {
    return false;
  }
  Held<AMFBuffer> record;
  const amf_size record_size = static_cast<amf_size>(sps_size + pps_size + 3);
  if (context_->AllocBuffer(AMF_MEMORY_HOST, record_size, record.out()) != AMF_OK || !record) {
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(record->GetNative());
  if (out == nullptr) return false;
  const std::uint32_t sps_bytes = static_cast<std::uint32_t>(sps_size - kStartCodeBytes);
  const std::uint32_t pps_bytes = static_cast<std::uint32_t>(pps_size - kStartCodeBytes);
  out[0] = 1;
  out[1] = config.sps[5];
  out[2] = config.sps[6];
  out[3] = config.sps[7];
  std::memcpy(profile_, config.sps + 5, sizeof profile_);
  out[4] = 0xFF;  // 4-byte NAL lengths
  out[5] = 0xE1;  // one SPS
  PutBigEndian16(out + 6, sps_bytes);
  std::memcpy(out + 8, config.sps + kStartCodeBytes, sps_bytes);
  std::uint8_t* at = out + 8 + sps_bytes;
  at[0] = 1;  // one PPS
  PutBigEndian16(at + 1, pps_bytes);
  std::memcpy(at + 3, config.pps + kStartCodeBytes, pps_bytes);

  if (component_->HasProperty(L"ExtraData")) {
    AMFVariantStruct extra = {};
    extra.type = AMF_VARIANT_INTERFACE;
    extra.pInterface = record.get();
    if (component_->SetProperty(L"ExtraData", extra) != AMF_OK) return false;
  }

  std::int32_t width = 0;
  std::int32_t height = 0;
  if (!ReadSpsSizeFromNal(config.sps, static_cast<std::size_t>(sps_size), &width, &height)) {
    return false;
  }
  try {
    const auto pitch = static_cast<std::size_t>(Nv12Pitch(width));
    luma_.assign(pitch * static_cast<std::size_t>(height), 16);
    chroma_.assign(pitch * static_cast<std::size_t>(Nv12ChromaRows(height)), 128);
  } catch (const std::bad_alloc&) {
    return false;
  }
  y_plane = luma_.data();
  uv_plane = chroma_.data();
  width_ = width;
  height_ = height;

  if (component_->Init(AMF_SURFACE_NV12, width, height) != AMF_OK) return false;
  callback->SetWidth(width);
  callback->SetHeight(height);
  callback->SetPixelFormat(PixelFormat::NV12);
  return true;
}

bool AMFDecoder::Submit(const std::uint8_t* data, std::int32_t size, AMF_RESULT* result,
                        std::uint32_t timestamp) {
  if (context_ == nullptr || component_ == nullptr || luma_.empty()) return false;
  // A unit is a start code and at least its NAL header.
  if (data == nullptr || size <= static_cast<std::int32_t>(kStartCodeBytes)) return false;

  Held<AMFBuffer> input;
  if (context_->AllocBuffer(AMF_MEMORY_HOST, static_cast<amf_size>(size), input.out()) != AMF_OK ||
      !input) {
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(input->GetNative());
  if (out == nullptr) return false;
  // The runtime takes length-prefixed units: the start code becomes the 32-bit length.
  const auto nal_bytes = static_cast<std::uint32_t>(size) - 4;
  out[0] = static_cast<std::uint8_t>(nal_bytes >> 24);
  out[1] = static_cast<std::uint8_t>(nal_bytes >> 16);
  out[2] = static_cast<std::uint8_t>(nal_bytes >> 8);
  out[3] = static_cast<std::uint8_t>(nal_bytes);
  std::memcpy(out + 4, data + 4, nal_bytes);
  input->SetPts(PtsOf(timestamp));
  input->SetDuration(0);
  *result = component_->SubmitInput(input.get());
  return true;
}

bool AMFDecoder::FeedParameterSet(const std::uint8_t* unit, std::int32_t size) {
  if (unit == nullptr || size <= static_cast<std::int32_t>(kStartCodeBytes)) return false;
  const int type = unit[4] & 0x1F;
  if (type == 7) {
    std::int32_t width = 0, height = 0;
    if (static_cast<std::uint64_t>(size) < kMinSpsBytes ||
        !ReadSpsSizeFromNal(unit, static_cast<std::size_t>(size), &width, &height) ||
        width != width_ || height != height_ || std::memcmp(unit + 5, profile_, 3) != 0) {
      return false;
    }
  } else if (type != 8) {
    return false;
  }
  AMF_RESULT result = AMF_OK;
  return Submit(unit, size, &result) && result == AMF_OK;
}

void AMFDecoder::Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) {
  if (callback != nullptr) callback->OnInputSubmitted();
  // Whatever the component answers (a full input queue, for one), what it holds is asked for.
  AMF_RESULT submitted = AMF_OK;
  if (!Submit(data, size, &submitted, frame != nullptr ? frame->rtp_timestamp : 0u)) return;
  Held<AMFData> output;
  if (component_->QueryOutput(output.out()) == AMF_EOF || !output) return;
  // The surface interface of a surface object is the same object (single inheritance), so the
  // data's own type tells whether the cast holds.
  if (output->GetDataType() != AMF_DATA_SURFACE) return;
  auto* surface = static_cast<AMFSurface*>(output.get());
  if (surface->GetFormat() != AMF_SURFACE_NV12) return;
  if (!TouchCorner(surface)) return;
  if (surface->Convert(AMF_MEMORY_HOST) != AMF_OK) return;

  const std::int32_t pitch = Nv12Pitch(width_);
  if (!CopyPlane(surface->GetPlane(AMF_PLANE_Y), luma_.data(), pitch, height_)) return;
  if (!CopyPlane(surface->GetPlane(AMF_PLANE_UV), chroma_.data(), pitch, Nv12ChromaRows(height_))) {
    return;
  }
  y_plane = luma_.data();
  uv_plane = chroma_.data();
  picture_timestamp = TimestampOf(surface->GetPts());
  callback->OnPictureReady();
}

bool AMFDecoder::TouchCorner(AMFSurface* output) {
  Held<AMFSurface> scratch;
  if (context_->AllocSurface(output->GetMemoryType(), output->GetFormat(), 2, 2, scratch.out()) !=
          AMF_OK ||
      !scratch) {
    return false;
  }
#if defined(_WIN32)
  AMFPlane* source_plane = output->GetPlaneAt(0);
  AMFPlane* scratch_plane = scratch->GetPlaneAt(0);
  if (source_plane == nullptr || scratch_plane == nullptr) return false;
  if (dx11_mode_) {
    if (output->GetMemoryType() != AMF_MEMORY_DX11) return false;
    auto* device = static_cast<ID3D11Device*>(context_->GetDX11Device(AMF_DX11_0));
    auto* source = static_cast<ID3D11Resource*>(source_plane->GetNative());
    auto* target = static_cast<ID3D11Resource*>(scratch_plane->GetNative());
    if (device == nullptr || source == nullptr || target == nullptr) return false;
    ID3D11DeviceContext* immediate = nullptr;
    device->GetImmediateContext(&immediate);
    if (immediate == nullptr) return false;
    const D3D11_BOX box = {0, 0, 0, 2, 2, 1};
    immediate->CopySubresourceRegion(target, 0, 0, 0, 0, source, 0, &box);
    immediate->Flush();
    immediate->Release();
  } else if (dx9_mode_) {
    if (output->GetMemoryType() != AMF_MEMORY_DX9) return false;
    auto* device = static_cast<IDirect3DDevice9Ex*>(context_->GetDX9Device(AMF_DX9));
    auto* source = static_cast<IDirect3DSurface9*>(source_plane->GetNative());
    auto* target = static_cast<IDirect3DSurface9*>(scratch_plane->GetNative());
    if (device == nullptr || source == nullptr || target == nullptr) return false;
    const RECT rect = {0, 0, 2, 2};
    device->StretchRect(source, &rect, target, &rect, D3DTEXF_NONE);
  } else {
    return false;
  }
  return scratch->Convert(AMF_MEMORY_HOST) == AMF_OK;
#else
  return false;
#endif
}

bool AMFDecoder::CopyPlane(AMFPlane* plane, std::uint8_t* destination, std::int32_t pitch,
                           std::int32_t rows) {
  if (plane == nullptr) return false;
  const auto* native = static_cast<const std::uint8_t*>(plane->GetNative());
  const std::int32_t pixel = plane->GetPixelSizeInBytes();
  const std::int32_t offset_x = plane->GetOffsetX();
  const std::int32_t offset_y = plane->GetOffsetY();
  const std::int32_t width = plane->GetWidth();
  const std::int32_t height = plane->GetHeight();
  const std::int32_t h_pitch = plane->GetHPitch();
  if (native == nullptr || pixel <= 0 || offset_x < 0 || offset_y < 0 || width <= 0 ||
      height <= 0 || h_pitch <= 0) {
    return false;
  }
  const std::int64_t row_bytes = static_cast<std::int64_t>(width) * pixel;
  // A pitch below the row would make the rows overlap: not a plane that can be read.
  if (row_bytes > h_pitch) return false;
  // Decoded surfaces are often larger than the picture (aligned to 16 or 32 lines) and a stream
  // may change size without a new SPS: copy only what both the plane and the buffer hold.
  const std::size_t copy_bytes = static_cast<std::size_t>(std::min<std::int64_t>(row_bytes, pitch));
  const std::int32_t copy_rows = std::min(height, rows);
  const std::uint8_t* from = native + static_cast<std::int64_t>(offset_y) * h_pitch +
                             static_cast<std::int64_t>(offset_x) * pixel;
  for (std::int32_t row = 0; row < copy_rows; ++row) {
    std::memcpy(destination + static_cast<std::size_t>(row) * static_cast<std::size_t>(pitch),
                from + static_cast<std::int64_t>(row) * h_pitch, copy_bytes);
  }
  return true;
}

void AMFDecoder::Close() {
  if (component_ != nullptr) {
    component_->Terminate();
    ReleaseInterface(component_);
  }
  if (context_ != nullptr) {
    context_->Terminate();
    ReleaseInterface(context_);
  }
  factory_ = nullptr;
  debug_ = nullptr;
  trace_ = nullptr;
#if defined(_WIN32)
  if (d3d11_device_ != nullptr) static_cast<ID3D11Device*>(d3d11_device_)->Release();
  if (d3d9_device_ != nullptr) static_cast<IDirect3DDevice9Ex*>(d3d9_device_)->Release();
#endif
  d3d11_device_ = nullptr;
  d3d9_device_ = nullptr;
  luma_.clear();
  luma_.shrink_to_fit();
  chroma_.clear();
  chroma_.shrink_to_fit();
  y_plane = nullptr;
  uv_plane = nullptr;
}

}  // namespace quorix::video
