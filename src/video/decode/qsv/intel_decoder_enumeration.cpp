// The Intel section of the codec enumeration: which Intel GPUs decode AV1 and H.264, through the
// oneVPL dispatcher or, only where that cannot be loaded, the Media SDK runtime. Runs on the
// application's thread inside QuorixPlayer::Init; every session, loader and library opened here is
// closed again before it returns.
//
// A GPU is offered only where MFXDecoder could open it: the library must provide every entry
// point the back-end resolves, not only those probed here, so an incomplete dispatcher or runtime
// lists nothing rather than an entry that can never decode.
//
// Media SDK path: its implementations are tied to GPUs by DXGI adapter ordinal. Without any DXGI
// adapter (always on Linux, where the runtimes exist but DXGI does not) there is nothing to tie an
// implementation to and nothing MFXDecoder could open, so that path lists no GPU there.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "video/decode/codec_enumeration.h"
#include "video/decode/qsv/dxgi_adapter_list.h"
#include "video/decode/qsv/media_sdk_adapters.h"
#include "video/decode/qsv/mfx_api.h"

namespace quorix::video {

namespace {

using namespace mfx;

constexpr mfxU32 kMaxImplementations = 64;  // bounds a dispatcher that never says "not found"
constexpr std::uint32_t kAdapterTableRows = 256;

const char* const kDispatcherNames[] = {"MFXLoad",
                                        "MFXUnload",
                                        "MFXCreateConfig",
                                        "MFXSetConfigFilterProperty",
                                        "MFXEnumImplementations",
                                        "MFXCreateSession",
                                        "MFXDispReleaseImplDescription",
                                        "MFXQueryAdapters",
                                        "MFXQueryAdaptersDecode",
                                        "MFXQueryAdaptersNumber"};
const char* const kCommonNames[] = {"MFXInit",
                                    "MFXClose",
                                    "MFXQueryIMPL",
                                    "MFXQueryVersion",
                                    "MFXVideoCORE_SetHandle",
                                    "MFXVideoDECODE_Query",
                                    "MFXVideoDECODE_Init",
                                    "MFXVideoDECODE_Close",
                                    "MFXVideoDECODE_QueryIOSurf",
                                    "MFXVideoDECODE_GetVideoParam",
                                    "MFXVideoDECODE_DecodeFrameAsync",
                                    "MFXVideoDECODE_DecodeHeader",
                                    "MFXVideoCORE_SyncOperation"};

template <std::size_t N>
bool ProvidesAll(platform::DynamicLibrary& library, const char* const (&names)[N]) {
  for (const char* name : names) {
    if (library.Symbol(name) == nullptr) return false;
  }
  return true;
}

// The calls the probe makes, resolved from a library that provides every name above.
struct ProbeApi {
  explicit ProbeApi(platform::DynamicLibrary& lib)
      : load(lib.Resolve<MFXLoadFn>("MFXLoad")),
        unload(lib.Resolve<MFXUnloadFn>("MFXUnload")),
        enum_implementations(lib.Resolve<MFXEnumImplementationsFn>("MFXEnumImplementations")),
        create_session(lib.Resolve<MFXCreateSessionFn>("MFXCreateSession")),
        release_impl_description(
            lib.Resolve<MFXDispReleaseImplDescriptionFn>("MFXDispReleaseImplDescription")),
        init(lib.Resolve<MFXInitFn>("MFXInit")),
        close(lib.Resolve<MFXCloseFn>("MFXClose")),
        query_version(lib.Resolve<MFXQueryVersionFn>("MFXQueryVersion")),
        decode_query(lib.Resolve<MFXVideoDECODE_QueryFn>("MFXVideoDECODE_Query")),
        decode_init(lib.Resolve<MFXVideoDECODE_InitFn>("MFXVideoDECODE_Init")),
        decode_close(lib.Resolve<MFXVideoDECODE_CloseFn>("MFXVideoDECODE_Close")) {}

  MFXLoadFn load;  // dispatcher only
  MFXUnloadFn unload;
  MFXEnumImplementationsFn enum_implementations;
  MFXCreateSessionFn create_session;
  MFXDispReleaseImplDescriptionFn release_impl_description;
  MFXInitFn init;
  MFXCloseFn close;
  MFXQueryVersionFn query_version;
  MFXVideoDECODE_QueryFn decode_query;
  MFXVideoDECODE_InitFn decode_init;
  MFXVideoDECODE_CloseFn decode_close;
};

// Whether the session can decode the codec at the largest size we ask of it.
bool PassesDecodeTest(const ProbeApi& api, mfxSession session, bool av1) {
  mfxVideoParam params{};
  params.mfx.CodecId = av1 ? MFX_CODEC_AV1 : MFX_CODEC_AVC;
  params.mfx.CodecProfile = av1 ? MFX_PROFILE_AV1_MAIN : MFX_PROFILE_AVC_BASELINE;
  params.mfx.CodecLevel = av1 ? MFX_LEVEL_AV1_63 : MFX_LEVEL_AVC_52;
  params.mfx.FrameInfo.Width = av1 ? 7680 : 3840;
  params.mfx.FrameInfo.Height = av1 ? 4320 : 2160;
  params.mfx.FrameInfo.FourCC = MFX_FOURCC_NV12;
  params.mfx.FrameInfo.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  params.mfx.FrameInfo.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  params.IOPattern = MFX_IOPATTERN_OUT_SYSTEM_MEMORY;
  params.AsyncDepth = 1;
  if (api.decode_query(session, &params, &params) != MFX_ERR_NONE) return false;
  const bool opened = api.decode_init(session, &params) == MFX_ERR_NONE;
  api.decode_close(session);
  return opened;
}

void AddGpu(VideoCodecEntry& entry, std::wstring name, std::uint64_t luid) {
  VideoCodecGpuEntry gpu;
  gpu.name = std::move(name);
  gpu.luid = luid;
  entry.gpus.push_back(std::move(gpu));
}

// Runs both tests on an open session and lists the GPU under each codec it passes.
void ProbeSession(const ProbeApi& api, mfxSession session, const std::wstring& name,
                  std::uint64_t luid, VideoCodecEntry& av1, VideoCodecEntry& h264) {
  const bool has_av1 = PassesDecodeTest(api, session, true);
  const bool has_h264 = PassesDecodeTest(api, session, false);
  if (has_av1) AddGpu(av1, name, luid);
  if (has_h264) AddGpu(h264, name, luid);
}

void ProbeVpl(const ProbeApi& api, VideoCodecEntry& av1, VideoCodecEntry& h264) {
  mfxLoader loader = api.load();
  if (loader == nullptr) return;
  for (mfxU32 index = 0; index < kMaxImplementations; ++index) {
    mfxHDL handle = nullptr;
    const mfxStatus found =
        api.enum_implementations(loader, index, MFX_IMPLCAPS_DEVICE_ID_EXTENDED, &handle);
    if (found == MFX_ERR_NOT_FOUND) break;
    if (found != MFX_ERR_NONE || handle == nullptr) continue;
    const auto* device = static_cast<const mfxExtendedDeviceId*>(handle);
    std::uint64_t luid = 0;
    if (device->LUIDValid != 0) {
      for (int i = 7; i >= 0; --i) luid = (luid << 8) | device->DeviceLUID[i];
    }
    mfxSession session = nullptr;
    const mfxStatus created = api.create_session(loader, index, &session);
    api.release_impl_description(loader, handle);
    if (created != MFX_ERR_NONE || session == nullptr) continue;
    mfxVersion version{};
    if (api.query_version(session, &version) == MFX_ERR_NONE) {
      ProbeSession(api, session, std::wstring(), luid, av1, h264);
    }
    api.close(session);
  }
  api.unload(loader);

  // Names come from the Intel DXGI adapters with the same LUID (none on Linux).
  for (const DxgiAdapterRecord& adapter : ListDxgiAdapters(UINT32_MAX)) {
    if (!adapter.described || !adapter.supports_dxgi_device ||
        adapter.vendor_id != kIntelVendorId) {
      continue;
    }
    for (VideoCodecEntry* entry : {&av1, &h264}) {
      for (VideoCodecGpuEntry& gpu : entry->gpus) {
        if (gpu.luid == adapter.luid) gpu.name = adapter.name;
      }
    }
  }
}

void ProbeMediaSdk(const ProbeApi& api, VideoCodecEntry& av1, VideoCodecEntry& h264) {
  const std::vector<DxgiAdapterRecord> adapters = ListDxgiAdapters(kAdapterTableRows);
  if (adapters.empty()) return;
  for (int i = 0; i < kMediaSdkImplementations; ++i) {
    mfxVersion version{0, 1};
    mfxSession session = nullptr;
    if (api.init(MediaSdkHardware(i), &version, &session) != MFX_ERR_NONE || session == nullptr) {
      continue;
    }
    mfxVersion actual{};
    if (api.query_version(session, &actual) == MFX_ERR_NONE) {
      const MediaSdkAdapterRow row = MediaSdkRowFor(adapters, i);
      ProbeSession(api, session, row.name, row.luid, av1, h264);
    }
    api.close(session);
  }
}

}  // namespace

void EnumerateIntelDecoders(std::vector<VideoCodecEntry>* entries) {
  if (entries == nullptr) return;
  VideoCodecEntry av1;
  av1.id = "MFX_AV1";
  av1.display_name = "AV1 (Intel QSV)";
  av1.codec_name = "AV1";
  av1.hardware = true;
  VideoCodecEntry h264;
  h264.id = "MFX_H264";
  h264.display_name = "H.264 (Intel QSV)";
  h264.codec_name = "AVC";
  h264.hardware = true;

  if (std::unique_ptr<platform::DynamicLibrary> vpl =
          platform::DynamicLibrary::Open(kVplLibraryName)) {
    // A dispatcher that loads but lacks an entry point ends the section: the Media SDK is not a
    // fallback for a broken dispatcher installation.
    if (ProvidesAll(*vpl, kDispatcherNames) && ProvidesAll(*vpl, kCommonNames)) {
      ProbeVpl(ProbeApi(*vpl), av1, h264);
    }
  } else if (std::unique_ptr<platform::DynamicLibrary> sdk =
                 platform::DynamicLibrary::Open(kMediaSdkLibraryName)) {
    if (ProvidesAll(*sdk, kCommonNames)) ProbeMediaSdk(ProbeApi(*sdk), av1, h264);
  }

  if (!av1.gpus.empty()) entries->push_back(std::move(av1));
  if (!h264.gpus.empty()) entries->push_back(std::move(h264));
}

}  // namespace quorix::video
