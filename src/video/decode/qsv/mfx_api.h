// Our own declarations of the few oneVPL / Media SDK C types, constants and entry points the Intel
// back-end and its enumeration use. Written from the public API documentation, not from the
// vendor's headers: only the fields we read or write are named, everything else is explicit
// padding, and the sizes and offsets that the runtime relies on are checked below for 64-bit
// targets (the only ones the product ships).
//
// Both runtimes (the oneVPL dispatcher, libvpl, and the older Media SDK runtime, libmfxhw64)
// export the same session and decode entry points with the C calling convention; the dispatcher
// adds the loader functions. Every entry point is resolved by name at run time, so nothing here
// is linked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorix::video::mfx {

using mfxU8 = std::uint8_t;
using mfxU16 = std::uint16_t;
using mfxU32 = std::uint32_t;
using mfxU64 = std::uint64_t;
using mfxI64 = std::int64_t;
using mfxStatus = std::int32_t;
using mfxIMPL = std::int32_t;
using mfxHDL = void*;

struct mfxSessionRecord;  // opaque, the runtime's
struct mfxLoaderRecord;   // opaque, the dispatcher's
struct mfxConfigRecord;   // opaque, the dispatcher's
struct mfxSyncPointRecord;
using mfxSession = mfxSessionRecord*;
using mfxLoader = mfxLoaderRecord*;
using mfxConfig = mfxConfigRecord*;
using mfxSyncPoint = mfxSyncPointRecord*;

// Status codes we tell apart; every other non-zero value is a plain failure.
inline constexpr mfxStatus MFX_ERR_NONE = 0;
inline constexpr mfxStatus MFX_ERR_UNKNOWN = -1;
inline constexpr mfxStatus MFX_ERR_NULL_PTR = -2;
inline constexpr mfxStatus MFX_ERR_UNSUPPORTED = -3;
inline constexpr mfxStatus MFX_ERR_MEMORY_ALLOC = -4;
inline constexpr mfxStatus MFX_ERR_NOT_ENOUGH_BUFFER = -5;
inline constexpr mfxStatus MFX_ERR_INVALID_HANDLE = -6;
inline constexpr mfxStatus MFX_ERR_NOT_INITIALIZED = -8;
inline constexpr mfxStatus MFX_ERR_NOT_FOUND = -9;
inline constexpr mfxStatus MFX_ERR_MORE_DATA = -10;
inline constexpr mfxStatus MFX_ERR_MORE_SURFACE = -11;
inline constexpr mfxStatus MFX_ERR_DEVICE_FAILED = -17;
inline constexpr mfxStatus MFX_ERR_INCOMPATIBLE_VIDEO_PARAM = -14;
inline constexpr mfxStatus MFX_ERR_INVALID_VIDEO_PARAM = -15;

// Implementations of the Media SDK path: the n-th hardware device, through Direct3D 11.
inline constexpr mfxIMPL MFX_IMPL_HARDWARE = 0x0002;
inline constexpr mfxIMPL MFX_IMPL_HARDWARE2 = 0x0005;
inline constexpr mfxIMPL MFX_IMPL_HARDWARE3 = 0x0006;
inline constexpr mfxIMPL MFX_IMPL_HARDWARE4 = 0x0007;
inline constexpr mfxIMPL MFX_IMPL_VIA_D3D11 = 0x0300;

// Delivery format of MFXEnumImplementations that yields an mfxExtendedDeviceId.
inline constexpr mfxU32 MFX_IMPLCAPS_DEVICE_ID_EXTENDED = 4;

constexpr mfxU32 MakeFourCc(char a, char b, char c, char d) {
  return static_cast<mfxU32>(static_cast<mfxU8>(a)) |
         (static_cast<mfxU32>(static_cast<mfxU8>(b)) << 8) |
         (static_cast<mfxU32>(static_cast<mfxU8>(c)) << 16) |
         (static_cast<mfxU32>(static_cast<mfxU8>(d)) << 24);
}
inline constexpr mfxU32 MFX_CODEC_AVC = MakeFourCc('A', 'V', 'C', ' ');
inline constexpr mfxU32 MFX_CODEC_AV1 = MakeFourCc('A', 'V', '1', ' ');
inline constexpr mfxU32 MFX_FOURCC_NV12 = MakeFourCc('N', 'V', '1', '2');

inline constexpr mfxU16 MFX_IOPATTERN_OUT_SYSTEM_MEMORY = 0x20;
inline constexpr mfxU16 MFX_BITSTREAM_COMPLETE_FRAME = 0x0001;
inline constexpr mfxU16 MFX_PICSTRUCT_PROGRESSIVE = 0x0001;
inline constexpr mfxU16 MFX_CHROMAFORMAT_YUV420 = 1;
inline constexpr mfxU16 MFX_PROFILE_AVC_BASELINE = 66;
inline constexpr mfxU16 MFX_LEVEL_AVC_52 = 52;
inline constexpr mfxU16 MFX_PROFILE_AV1_MAIN = 1;
inline constexpr mfxU16 MFX_LEVEL_AV1_63 = 63;

// The runtime's structures use 4-byte packing, except those holding pointers (natural alignment).
#pragma pack(push, 4)

struct mfxVersion {
  mfxU16 Minor;
  mfxU16 Major;
};

struct mfxFrameInfo {
  mfxU32 reserved[4];
  mfxU16 ChannelId;
  mfxU16 BitDepthLuma;
  mfxU16 BitDepthChroma;
  mfxU16 Shift;
  mfxU16 FrameId[4];  // temporal, priority, dependency and quality ids
  mfxU32 FourCC;
  mfxU16 Width;   // pixels, the allocation size (multiple of 16 or 32)
  mfxU16 Height;  // pixels
  mfxU16 CropX;
  mfxU16 CropY;
  mfxU16 CropW;  // pixels of the visible picture
  mfxU16 CropH;
  mfxU32 FrameRateExtN;
  mfxU32 FrameRateExtD;
  mfxU16 reserved3;
  mfxU16 AspectRatioW;
  mfxU16 AspectRatioH;
  mfxU16 PicStruct;
  mfxU16 ChromaFormat;
  mfxU16 reserved2;
};
static_assert(sizeof(mfxFrameInfo) == 68);
static_assert(offsetof(mfxFrameInfo, FourCC) == 32 && offsetof(mfxFrameInfo, CropH) == 46);

struct mfxInfoMFX {
  mfxU32 reserved[7];
  mfxU16 LowPower;
  mfxU16 BRCParamMultiplier;
  mfxFrameInfo FrameInfo;
  mfxU32 CodecId;
  mfxU16 CodecProfile;
  mfxU16 CodecLevel;
  mfxU16 NumThread;
  mfxU16 options[13];  // the encoder's or decoder's option block; we leave it zero
};
static_assert(offsetof(mfxInfoMFX, FrameInfo) == 32 && offsetof(mfxInfoMFX, CodecId) == 100);

#pragma pack(pop)

// Pointer-holding structures: natural alignment.
struct mfxVideoParam {
  mfxU32 AllocId;
  mfxU32 reserved[2];
  mfxU16 reserved3;
  mfxU16 AsyncDepth;
  union {
    mfxInfoMFX mfx;
    mfxU8 vpp_block[168];  // the video-processing variant is the larger member of the union
  };
  mfxU16 Protected;
  mfxU16 IOPattern;
  void** ExtParam;
  mfxU16 NumExtParam;
  mfxU16 reserved2;
};

struct mfxFrameData {
  void** ExtParam;
  mfxU16 NumExtParam;
  mfxU16 reserved[9];
  mfxU16 MemType;
  mfxU16 PitchHigh;
  mfxU64 TimeStamp;
  mfxU32 FrameOrder;
  mfxU16 Locked;  // non-zero while the runtime still uses the surface
  mfxU16 Pitch;   // bytes per row of Y and of UV (low 16 bits)
  mfxU8* Y;
  mfxU8* UV;  // NV12: the interleaved Cb/Cr plane
  mfxU8* V;
  mfxU8* A;
  mfxHDL MemId;
  mfxU16 Corrupted;
  mfxU16 DataFlag;
};

struct mfxFrameSurface1 {
  void* FrameInterface;
  mfxU16 Version;
  mfxU16 reserved1[3];
  mfxFrameInfo Info;
  mfxFrameData Data;
};

struct mfxBitstream {
  void* EncryptedData;
  void** ExtParam;
  mfxU16 NumExtParam;
  mfxU32 CodecId;
  mfxI64 DecodeTimeStamp;
  mfxU64 TimeStamp;
  mfxU8* Data;
  mfxU32 DataOffset;  // first unread byte
  mfxU32 DataLength;  // unread bytes from DataOffset
  mfxU32 MaxLength;   // capacity of Data in bytes
  mfxU16 PicStruct;
  mfxU16 FrameType;
  mfxU16 DataFlag;
  mfxU16 reserved2;
};

#pragma pack(push, 4)
struct mfxFrameAllocRequest {
  mfxU32 AllocId;
  mfxU32 reserved3[3];
  mfxFrameInfo Info;
  mfxU16 Type;
  mfxU16 NumFrameMin;
  mfxU16 NumFrameSuggested;
  mfxU16 reserved2;
};

// What MFXEnumImplementations hands out for MFX_IMPLCAPS_DEVICE_ID_EXTENDED (read only, freed by
// MFXDispReleaseImplDescription). We read the LUID fields only.
struct mfxExtendedDeviceId {
  mfxU16 Version;
  mfxU16 VendorID;
  mfxU16 DeviceID;
  mfxU32 PCIDomain;
  mfxU32 PCIBus;
  mfxU32 PCIDevice;
  mfxU32 PCIFunction;
  mfxU8 DeviceLUID[8];  // the adapter LUID, low part first, little-endian
  mfxU32 LUIDDeviceNodeMask;
  mfxU32 LUIDValid;  // non-zero when DeviceLUID is meaningful (Windows)
  mfxU32 DRMRenderNodeNum;
  mfxU32 DRMPrimaryNodeNum;
  mfxU16 RevisionID;
  mfxU16 reserved1[19];
  char DeviceName[128];
};
#pragma pack(pop)

#if UINTPTR_MAX == UINT64_MAX
static_assert(sizeof(mfxVideoParam) == 208 && offsetof(mfxVideoParam, IOPattern) == 186);
static_assert(sizeof(mfxFrameData) == 96 && offsetof(mfxFrameData, Y) == 48 &&
              offsetof(mfxFrameData, Locked) == 44);
static_assert(sizeof(mfxFrameSurface1) == 184 && offsetof(mfxFrameSurface1, Data) == 88);
static_assert(sizeof(mfxBitstream) == 72 && offsetof(mfxBitstream, Data) == 40 &&
              offsetof(mfxBitstream, DataFlag) == 64);
#endif
static_assert(sizeof(mfxFrameAllocRequest) == 92);
static_assert(offsetof(mfxExtendedDeviceId, DeviceLUID) == 24 &&
              offsetof(mfxExtendedDeviceId, LUIDValid) == 36);

// The variant the dispatcher's configuration filter takes by value. Only required to exist.
struct mfxVariant {
  mfxU16 Version;
  mfxU16 reserved[3];
  mfxU32 Type;
  union {
    mfxU64 U64;
    void* Ptr;
  } Data;
};

// Entry points. Null-terminated names below are the exported symbols.
extern "C" {
// oneVPL dispatcher only.
using MFXLoadFn = mfxLoader (*)();
using MFXUnloadFn = void (*)(mfxLoader loader);
using MFXCreateConfigFn = mfxConfig (*)(mfxLoader loader);
using MFXSetConfigFilterPropertyFn = mfxStatus (*)(mfxConfig config, const mfxU8* name,
                                                   mfxVariant value);
using MFXEnumImplementationsFn = mfxStatus (*)(mfxLoader loader, mfxU32 index, mfxU32 format,
                                               mfxHDL* description);
using MFXCreateSessionFn = mfxStatus (*)(mfxLoader loader, mfxU32 index, mfxSession* session);
using MFXDispReleaseImplDescriptionFn = mfxStatus (*)(mfxLoader loader, mfxHDL description);
using MFXQueryAdaptersFn = mfxStatus (*)(void* input_info, void* adapters);
using MFXQueryAdaptersDecodeFn = mfxStatus (*)(mfxBitstream* bitstream, mfxU32 codec_id,
                                               void* adapters);
using MFXQueryAdaptersNumberFn = mfxStatus (*)(mfxU32* count);
// Both runtimes.
using MFXInitFn = mfxStatus (*)(mfxIMPL impl, mfxVersion* version, mfxSession* session);
using MFXCloseFn = mfxStatus (*)(mfxSession session);
using MFXQueryIMPLFn = mfxStatus (*)(mfxSession session, mfxIMPL* impl);
using MFXQueryVersionFn = mfxStatus (*)(mfxSession session, mfxVersion* version);
using MFXVideoCORE_SetHandleFn = mfxStatus (*)(mfxSession session, mfxU32 type, mfxHDL handle);
using MFXVideoCORE_SyncOperationFn = mfxStatus (*)(mfxSession session, mfxSyncPoint sync_point,
                                                   mfxU32 wait_ms);
using MFXVideoDECODE_QueryFn = mfxStatus (*)(mfxSession session, mfxVideoParam* in,
                                             mfxVideoParam* out);
using MFXVideoDECODE_InitFn = mfxStatus (*)(mfxSession session, mfxVideoParam* params);
using MFXVideoDECODE_CloseFn = mfxStatus (*)(mfxSession session);
using MFXVideoDECODE_QueryIOSurfFn = mfxStatus (*)(mfxSession session, mfxVideoParam* params,
                                                   mfxFrameAllocRequest* request);
using MFXVideoDECODE_GetVideoParamFn = mfxStatus (*)(mfxSession session, mfxVideoParam* params);
using MFXVideoDECODE_DecodeHeaderFn = mfxStatus (*)(mfxSession session, mfxBitstream* bitstream,
                                                    mfxVideoParam* params);
using MFXVideoDECODE_DecodeFrameAsyncFn = mfxStatus (*)(mfxSession session, mfxBitstream* bitstream,
                                                        mfxFrameSurface1* work,
                                                        mfxFrameSurface1** out,
                                                        mfxSyncPoint* sync_point);
}

// Library file names. Windows: the names the runtimes install under; Linux: the same C APIs under
// their sonames.
#ifdef _WIN32
inline constexpr const char* kVplLibraryName = "libvpl.dll";
inline constexpr const char* kMediaSdkLibraryName = "libmfxhw64.dll";
#else
inline constexpr const char* kVplLibraryName = "libvpl.so.2";
inline constexpr const char* kMediaSdkLibraryName = "libmfxhw64.so.1";
#endif

}  // namespace quorix::video::mfx
