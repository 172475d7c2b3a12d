// The few types, constants and interfaces of the AMD media runtime that the AMF back-end and the
// AMD enumeration use, declared here from the runtime's public API reference.
//
// The runtime's interfaces are C++ objects whose methods are called through their virtual tables,
// so each class below declares its methods in the runtime's slot order; methods we never call are
// declared as placeholders (Unused*) so that every later method keeps its slot. None of the
// classes has a virtual destructor (the runtime's have none): objects are released with Release.
// Every method of the runtime returns before the call ends; none of them throws.
//
// Ownership: Acquire/Release counting on every AMFInterface; the factory, trace and debug
// objects belong to the runtime and are never released by us.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorix::video::amf {

using amf_int32 = std::int32_t;
using amf_int64 = std::int64_t;
using amf_uint64 = std::uint64_t;
using amf_long = std::int32_t;  // the runtime's reference counts are 32-bit on every platform
using amf_size = std::size_t;
using amf_pts = std::int64_t;  // 100-nanosecond units

// Results (AMF_RESULT). Only these two are compared with.
enum AMF_RESULT : std::int32_t {
  AMF_OK = 0,
  AMF_EOF = 23,
};

enum AMF_MEMORY_TYPE : std::int32_t {
  AMF_MEMORY_UNKNOWN = 0,
  AMF_MEMORY_HOST = 1,
  AMF_MEMORY_DX9 = 2,
  AMF_MEMORY_DX11 = 3,
};

enum AMF_SURFACE_FORMAT : std::int32_t {
  AMF_SURFACE_UNKNOWN = 0,
  AMF_SURFACE_NV12 = 1,
};

enum AMF_PLANE_TYPE : std::int32_t {
  AMF_PLANE_UNKNOWN = 0,
  AMF_PLANE_PACKED = 1,
  AMF_PLANE_Y = 2,
  AMF_PLANE_UV = 3,
};

enum AMF_DX_VERSION : std::int32_t {
  AMF_DX9 = 90,
  AMF_DX11_0 = 110,
};

enum AMF_DATA_TYPE : std::int32_t {
  AMF_DATA_BUFFER = 0,
  AMF_DATA_SURFACE = 1,
};

enum AMF_ACCELERATION_TYPE : std::int32_t {
  AMF_ACCEL_NOT_SUPPORTED = -1,
  AMF_ACCEL_HARDWARE = 0,
};

// Decoder timestamp modes for the "TimestampMode" property: each output keeps the timestamp of the
// input it was decoded from (presentation), or the outputs take the inputs' timestamps in
// decoding order (decode).
inline constexpr amf_int64 AMF_TS_PRESENTATION = 0;
inline constexpr amf_int64 AMF_TS_DECODE = 2;

enum AMF_VARIANT_TYPE : std::int32_t {
  AMF_VARIANT_EMPTY = 0,
  AMF_VARIANT_INT64 = 2,
  AMF_VARIANT_INTERFACE = 12,
};

struct AMFGuid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data41, data42, data43, data44, data45, data46, data47, data48;
};

class AMFInterface;

// A property value, passed by value to SetProperty. The union's widest members are 16 bytes
// (rectangles, 4-float vectors).
struct AMFVariantStruct {
  AMF_VARIANT_TYPE type;
  union {
    amf_int64 int64Value;
    AMFInterface* pInterface;
    std::uint8_t reserved[16];
  };
};
static_assert(sizeof(AMFVariantStruct) == 24, "the runtime's variant is 24 bytes");

class AMFInterface {
 public:
  virtual amf_long Acquire() = 0;
  virtual amf_long Release() = 0;
  virtual AMF_RESULT QueryInterface(const AMFGuid& iid, void** object) = 0;

 protected:
  ~AMFInterface() = default;
};

class AMFPropertyStorage : public AMFInterface {
 public:
  virtual AMF_RESULT SetProperty(const wchar_t* name, AMFVariantStruct value) = 0;
  virtual AMF_RESULT UnusedGetProperty() = 0;
  virtual bool HasProperty(const wchar_t* name) = 0;
  virtual void UnusedGetPropertyCount() = 0;
  virtual void UnusedGetPropertyAt() = 0;
  virtual void UnusedClear() = 0;
  virtual void UnusedAddTo() = 0;
  virtual void UnusedCopyTo() = 0;
  virtual void UnusedAddObserver() = 0;
  virtual void UnusedRemoveObserver() = 0;

 protected:
  ~AMFPropertyStorage() = default;
};

// Property storage with property descriptions (four methods we never call).
class AMFPropertyStorageEx : public AMFPropertyStorage {
 public:
  virtual void UnusedGetPropertiesInfoCount() = 0;
  virtual void UnusedGetPropertyInfoAt() = 0;
  virtual void UnusedGetPropertyInfoByName() = 0;
  virtual void UnusedValidateProperty() = 0;

 protected:
  ~AMFPropertyStorageEx() = default;
};

class AMFData : public AMFPropertyStorage {
 public:
  virtual AMF_MEMORY_TYPE GetMemoryType() = 0;
  virtual void UnusedDuplicate() = 0;
  virtual AMF_RESULT Convert(AMF_MEMORY_TYPE type) = 0;
  virtual void UnusedInterop() = 0;
  virtual AMF_DATA_TYPE GetDataType() = 0;
  virtual void UnusedIsReusable() = 0;
  virtual void SetPts(amf_pts pts) = 0;
  virtual amf_pts GetPts() = 0;
  virtual void SetDuration(amf_pts duration) = 0;
  virtual amf_pts UnusedGetDuration() = 0;

 protected:
  ~AMFData() = default;
};

class AMFBuffer : public AMFData {
 public:
  virtual void UnusedSetSize() = 0;
  virtual amf_size GetSize() = 0;
  virtual void* GetNative() = 0;
  virtual void UnusedAddObserver2() = 0;
  virtual void UnusedRemoveObserver2() = 0;

 protected:
  ~AMFBuffer() = default;
};

class AMFPlane : public AMFInterface {
 public:
  virtual AMF_PLANE_TYPE GetType() = 0;
  virtual void* GetNative() = 0;
  virtual amf_int32 GetPixelSizeInBytes() = 0;
  virtual amf_int32 GetOffsetX() = 0;
  virtual amf_int32 GetOffsetY() = 0;
  virtual amf_int32 GetWidth() = 0;
  virtual amf_int32 GetHeight() = 0;
  virtual amf_int32 GetHPitch() = 0;
  virtual amf_int32 GetVPitch() = 0;
  virtual bool UnusedIsTiled() = 0;

 protected:
  ~AMFPlane() = default;
};

// A surface's planes belong to the surface: GetPlaneAt and GetPlane take no reference.
class AMFSurface : public AMFData {
 public:
  virtual AMF_SURFACE_FORMAT GetFormat() = 0;
  virtual amf_size GetPlanesCount() = 0;
  virtual AMFPlane* GetPlaneAt(amf_size index) = 0;
  virtual AMFPlane* GetPlane(AMF_PLANE_TYPE type) = 0;
  virtual void UnusedGetFrameType() = 0;
  virtual void UnusedSetFrameType() = 0;
  virtual void UnusedSetCrop() = 0;
  virtual void UnusedCopySurfaceRegion() = 0;
  virtual void UnusedAddObserver2() = 0;
  virtual void UnusedRemoveObserver2() = 0;

 protected:
  ~AMFSurface() = default;
};

class AMFCaps : public AMFPropertyStorage {
 public:
  virtual AMF_ACCELERATION_TYPE GetAccelerationType() = 0;
  virtual void UnusedGetInputCaps() = 0;
  virtual void UnusedGetOutputCaps() = 0;

 protected:
  ~AMFCaps() = default;
};

class AMFContext : public AMFPropertyStorage {
 public:
  virtual AMF_RESULT Terminate() = 0;
  virtual AMF_RESULT InitDX9(void* dx9_device) = 0;
  virtual void* GetDX9Device(AMF_DX_VERSION version) = 0;
  virtual void UnusedLockDX9() = 0;
  virtual void UnusedUnlockDX9() = 0;
  virtual AMF_RESULT InitDX11(void* dx11_device, AMF_DX_VERSION version) = 0;
  virtual void* GetDX11Device(AMF_DX_VERSION version) = 0;
  virtual void UnusedLockDX11() = 0;
  virtual void UnusedUnlockDX11() = 0;
  virtual void UnusedInitOpenCL() = 0;
  virtual void UnusedGetOpenCLContext() = 0;
  virtual void UnusedGetOpenCLCommandQueue() = 0;
  virtual void UnusedGetOpenCLDeviceID() = 0;
  virtual void UnusedGetOpenCLComputeFactory() = 0;
  virtual void UnusedInitOpenCLEx() = 0;
  virtual void UnusedLockOpenCL() = 0;
  virtual void UnusedUnlockOpenCL() = 0;
  virtual void UnusedInitOpenGL() = 0;
  virtual void UnusedGetOpenGLContext() = 0;
  virtual void UnusedGetOpenGLDrawable() = 0;
  virtual void UnusedLockOpenGL() = 0;
  virtual void UnusedUnlockOpenGL() = 0;
  virtual void UnusedInitXV() = 0;
  virtual void UnusedGetXVDevice() = 0;
  virtual void UnusedLockXV() = 0;
  virtual void UnusedUnlockXV() = 0;
  virtual void UnusedInitGralloc() = 0;
  virtual void UnusedGetGrallocDevice() = 0;
  virtual void UnusedLockGralloc() = 0;
  virtual void UnusedUnlockGralloc() = 0;
  virtual AMF_RESULT AllocBuffer(AMF_MEMORY_TYPE type, amf_size size, AMFBuffer** buffer) = 0;
  virtual AMF_RESULT AllocSurface(AMF_MEMORY_TYPE type, AMF_SURFACE_FORMAT format, amf_int32 width,
                                  amf_int32 height, AMFSurface** surface) = 0;

 protected:
  ~AMFContext() = default;
};

class AMFComponent : public AMFPropertyStorageEx {
 public:
  virtual AMF_RESULT Init(AMF_SURFACE_FORMAT format, amf_int32 width, amf_int32 height) = 0;
  virtual AMF_RESULT UnusedReInit() = 0;
  virtual AMF_RESULT Terminate() = 0;
  virtual AMF_RESULT UnusedDrain() = 0;
  virtual AMF_RESULT UnusedFlush() = 0;
  virtual AMF_RESULT SubmitInput(AMFData* data) = 0;
  virtual AMF_RESULT QueryOutput(AMFData** data) = 0;
  virtual void* UnusedGetContext() = 0;
  virtual AMF_RESULT UnusedSetOutputDataAllocatorCB() = 0;
  virtual AMF_RESULT GetCaps(AMFCaps** caps) = 0;
  virtual AMF_RESULT UnusedOptimize() = 0;

 protected:
  ~AMFComponent() = default;
};

// Owned by the runtime; only its writers are switched here.
class AMFTrace {
 public:
  virtual void UnusedTraceW() = 0;
  virtual void UnusedTrace() = 0;
  virtual amf_int32 UnusedSetGlobalLevel() = 0;
  virtual amf_int32 UnusedGetGlobalLevel() = 0;
  virtual bool EnableWriter(const wchar_t* writer_id, bool enable) = 0;

 protected:
  ~AMFTrace() = default;
};

// Owned by the runtime; held but never called.
class AMFDebug {
 protected:
  ~AMFDebug() = default;
};

// Owned by the runtime: a process-wide object that is not reference counted.
class AMFFactory {
 public:
  virtual AMF_RESULT CreateContext(AMFContext** context) = 0;
  virtual AMF_RESULT CreateComponent(AMFContext* context, const wchar_t* id,
                                     AMFComponent** component) = 0;
  virtual AMF_RESULT UnusedSetCacheFolder() = 0;
  virtual const wchar_t* UnusedGetCacheFolder() = 0;
  virtual AMF_RESULT GetDebug(AMFDebug** debug) = 0;
  virtual AMF_RESULT GetTrace(AMFTrace** trace) = 0;

 protected:
  ~AMFFactory() = default;
};

// The runtime's two exported C functions.
using AMFInit_Fn = AMF_RESULT (*)(amf_uint64 version, AMFFactory** factory);
using AMFQueryVersion_Fn = AMF_RESULT (*)(amf_uint64* version);

// File name of the runtime. Linux has its own build of the runtime, but no DXGI or Direct3D for
// it to run on, so nothing is ever found there.
#if defined(_WIN32)
inline constexpr const char kRuntimeLibrary[] = "amfrt64.dll";
#else
inline constexpr const char kRuntimeLibrary[] = "libamfrt64.so.1";
#endif

// Component ids of the two decoders.
inline constexpr const wchar_t kAv1DecoderId[] = L"AMFVideoDecoderHW_AV1";
inline constexpr const wchar_t kH264DecoderId[] = L"AMFVideoDecoderUVD_H264_AVC";

// Releases one reference, if there is an object. For the scope guards of the callers.
template <typename T>
void ReleaseInterface(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

}  // namespace quorix::video::amf
