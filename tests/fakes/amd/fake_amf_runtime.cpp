// A fake AMD media runtime for tests: the runtime's two exported functions, its factory, a
// context that accepts a real Direct3D 11 or 9Ex device, the H.264 and AV1 decoder components
// with their caps, buffers, and NV12 surfaces whose planes carry pictures really decoded by
// OpenH264 from the length-prefixed units the component is given.
//
// Interfaces are the player's own declarations (video/decode/amf/amf_api.h), so a slot the
// product calls that the fake does not implement lands in a placeholder, which aborts loudly.
// Single-threaded use, like the product's; the control table is atomic so that a test's reads
// never race.
#include <wels/codec_api.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "video/decode/amf/amf_api.h"

#if defined(_WIN32)
#include "platform/win32/windows_headers.h"
#include <d3d11.h>
#include <d3d9.h>
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace quorix::video::amf;

namespace {

// ---- control table --------------------------------------------------------------------------

struct Control {
  const char* name;
  // Reset copies this value back into the counter or switch, so each row states its default twice,
  // here and as the starting value, and the two must agree.
  long long initial;
  std::atomic<long long> value;
};

// Every name passed to Add, Put or Get needs a row here, because a lookup that finds none aborts
// the process. Most rows start at 0; timestamp_mode starts at -1, meaning nothing has been set,
// and av1_accel at -100, so the AV1 component cannot be created until a test asks for it.
Control g_controls[] = {
    {"fail_query_version", 0, {0}}, {"fail_init", 0, {0}},       {"fail_create_context", 0, {0}},
    {"fail_init_dx", 0, {0}},       {"av1_accel", -100, {-100}}, {"h264_accel", 0, {0}},
    {"no_timestamp_mode", 0, {0}},  {"no_extra_data", 0, {0}},   {"pad_width", 0, {0}},
    {"pad_height", 0, {0}},         {"drop_output", 0, {0}},     {"query_version_calls", 0, {0}},
    {"init_calls", 0, {0}},         {"init_dx11_calls", 0, {0}}, {"init_dx9_calls", 0, {0}},
    {"objects_alive", 0, {0}},      {"contexts_alive", 0, {0}},  {"extra_data_ok", 0, {0}},
    {"timestamp_mode", -1, {-1}},   {"component_width", 0, {0}}, {"component_height", 0, {0}},
    {"writers_disabled", 0, {0}},   {"pictures_out", 0, {0}},    {"component_inits", 0, {0}},
};

// Searches the table linearly by exact name and does not return when nothing matches. A misspelt
// switch therefore stops the test run at once instead of being ignored and leaving a test that
// passes for the wrong reason.
Control* Find(const char* name) {
  for (Control& control : g_controls) {
    if (std::strcmp(control.name, name) == 0) return &control;
  }
  std::fprintf(stderr, "fake amf: unknown control '%s'\n", name);
  std::abort();
}

long long Get(const char* name) { return Find(name)->value.load(); }
// One atomic step, so a concurrent read sees the count before or after the change and no update is
// lost. Counts of live objects pass -1 to go down.
void Add(const char* name, long long delta) { Find(name)->value.fetch_add(delta); }
void Put(const char* name, long long value) { Find(name)->value.store(value); }

// The return type matters to the callers: methods that must return a value can consist of this
// call alone, without a dummy return statement.
[[noreturn]] void Unexpected(const char* what) {
  std::fprintf(stderr, "fake amf: unexpected call of %s (wrong virtual slot?)\n", what);
  std::abort();
}

// ---- reference counting and the placeholder slots -------------------------------------------

// Implements AMFInterface and the property storage for every fake object. `Base` is the runtime
// interface the object presents.
template <typename Base>
class Counted : public Base {
 public:
  // Counting in the constructor and destructor, not in Acquire and Release, makes objects_alive a
  // number of objects and not of references. An object acquired three times still counts once.
  Counted() { Add("objects_alive", 1); }
  virtual ~Counted() { Add("objects_alive", -1); }
  amf_long Acquire() override { return ++references_; }
  // The new count is copied to a local because the member no longer exists once the object has
  // deleted itself. The destructor is virtual, so deleting through this base also runs the derived
  // cleanup, such as releasing textures or the decoder.
  amf_long Release() override {
    const amf_long left = --references_;
    if (left == 0) delete this;
    return left;
  }
  AMF_RESULT QueryInterface(const AMFGuid&, void**) override { Unexpected("QueryInterface"); }

 private:
  // A new object already carries its creator's reference. Whoever receives it from a create or
  // allocate call owns that reference and must release it without a prior Acquire.
  amf_long references_ = 1;
};

template <typename Base>
class Storage : public Counted<Base> {
 public:
  // Nothing is stored here. The derived class decides through OnSetProperty whether it knows the
  // name and accepts the value's type, and a refusal becomes the generic failure code 1.
  AMF_RESULT SetProperty(const wchar_t* name, AMFVariantStruct value) override {
    return OnSetProperty(name, value) ? AMF_OK : static_cast<AMF_RESULT>(1);
  }
  AMF_RESULT UnusedGetProperty() override { Unexpected("GetProperty"); }
  bool HasProperty(const wchar_t* name) override { return OnHasProperty(name); }
  void UnusedGetPropertyCount() override { Unexpected("GetPropertyCount"); }
  void UnusedGetPropertyAt() override { Unexpected("GetPropertyAt"); }
  void UnusedClear() override { Unexpected("Clear"); }
  void UnusedAddTo() override { Unexpected("AddTo"); }
  void UnusedCopyTo() override { Unexpected("CopyTo"); }
  void UnusedAddObserver() override { Unexpected("AddObserver"); }
  void UnusedRemoveObserver() override { Unexpected("RemoveObserver"); }

 protected:
  // The defaults know no property, so contexts, buffers, surfaces and caps refuse every
  // SetProperty call. Of the classes here the component alone overrides the pair.
  virtual bool OnSetProperty(const wchar_t*, const AMFVariantStruct&) { return false; }
  virtual bool OnHasProperty(const wchar_t*) { return false; }
};

template <typename Base>
class DataStorage : public Storage<Base> {
 public:
  explicit DataStorage(AMF_MEMORY_TYPE type) : memory_(type) {}
  AMF_MEMORY_TYPE GetMemoryType() override { return memory_; }
  void UnusedDuplicate() override { Unexpected("Duplicate"); }
  // Only a change to host memory is supported, and it merely relabels the object. Surfaces keep
  // their pixels in host vectors from the start, so no copy from the GPU object is needed. The
  // relabelling is what makes FakeSurface::GetPlane begin to return planes.
  AMF_RESULT Convert(AMF_MEMORY_TYPE type) override {
    if (type != AMF_MEMORY_HOST) return static_cast<AMF_RESULT>(1);
    memory_ = AMF_MEMORY_HOST;
    return AMF_OK;
  }
  void UnusedInterop() override { Unexpected("Interop"); }
  void UnusedIsReusable() override { Unexpected("IsReusable"); }
  void SetPts(amf_pts pts) override { pts_ = pts; }
  amf_pts GetPts() override { return pts_; }
  void SetDuration(amf_pts duration) override { duration_ = duration; }
  amf_pts UnusedGetDuration() override { Unexpected("GetDuration"); }

 protected:
  AMF_MEMORY_TYPE memory_;
  // -1 marks a timestamp nobody has set, which keeps it distinct from a real timestamp of 0.
  amf_pts pts_ = -1;
  amf_pts duration_ = -1;
};

// ---- buffers ----------------------------------------------------------------------------------

class FakeBuffer final : public DataStorage<AMFBuffer> {
 public:
  // The bytes start as zeros and the size is fixed for the buffer's life, so the pointer from
  // GetNative stays valid until the last reference goes.
  explicit FakeBuffer(amf_size size) : DataStorage(AMF_MEMORY_HOST), bytes_(size) {}
  AMF_DATA_TYPE GetDataType() override { return AMF_DATA_BUFFER; }
  void UnusedSetSize() override { Unexpected("SetSize"); }
  amf_size GetSize() override { return bytes_.size(); }
  void* GetNative() override { return bytes_.data(); }
  void UnusedAddObserver2() override { Unexpected("Buffer::AddObserver"); }
  void UnusedRemoveObserver2() override { Unexpected("Buffer::RemoveObserver"); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// ---- surfaces -----------------------------------------------------------------------------------

// Planes belong to their surface; Acquire/Release only keep the count balanced.
class FakePlane final : public AMFPlane {
 public:
  // The constant answer means a plane never frees itself. Its lifetime is that of the surface
  // containing it, so a plane pointer must not be used after the surface is released.
  amf_long Acquire() override { return 1; }
  amf_long Release() override { return 1; }
  AMF_RESULT QueryInterface(const AMFGuid&, void**) override {
    Unexpected("Plane::QueryInterface");
  }
  AMF_PLANE_TYPE GetType() override { return type; }
  void* GetNative() override { return native; }
  amf_int32 GetPixelSizeInBytes() override { return pixel_size; }
  amf_int32 GetOffsetX() override { return 0; }
  amf_int32 GetOffsetY() override { return 0; }
  amf_int32 GetWidth() override { return width; }
  amf_int32 GetHeight() override { return height; }
  amf_int32 GetHPitch() override { return pitch; }
  amf_int32 GetVPitch() override { return height; }
  bool UnusedIsTiled() override { Unexpected("IsTiled"); }

  AMF_PLANE_TYPE type = AMF_PLANE_UNKNOWN;
  void* native = nullptr;
  amf_int32 pixel_size = 1;
  amf_int32 width = 0;
  amf_int32 height = 0;
  amf_int32 pitch = 0;
};

class FakeSurface final : public DataStorage<AMFSurface> {
 public:
  // A surface in `type` memory; in GPU memory plane 0 is a real texture or surface of the
  // device, so that the product's GPU-side copies run for real.
  FakeSurface(AMF_MEMORY_TYPE type, int width, int height, void* device)
      : DataStorage(type), width_(width), height_(height) {
    // The padding is read once, at construction. A test that changes the switches affects surfaces
    // made afterwards, not those already handed out.
    const int pad_w = static_cast<int>(Get("pad_width"));
    const int pad_h = static_cast<int>(Get("pad_height"));
    // A pitch beyond the row, as hardware surfaces have. The memory always holds the whole
    // picture, even where the plane claims less (negative padding).
    const int plane_w = width + pad_w > 0 ? width + pad_w : 1;
    const int plane_h = height + pad_h > 0 ? height + pad_h : 1;
    // Allocation uses the larger of the claimed and the real size. For a picture 64 wide, padding
    // of 16 gives a plane and memory of 80, while padding of -8 gives a plane of 56 but memory of
    // 64, so FillFromI420 can still write whole rows.
    const int memory_w = plane_w > width ? plane_w : width;
    const int memory_h = plane_h > height ? plane_h : height;
    // Rounds up to a multiple of 64 after adding 2, so at least two spare bytes follow each row. A
    // width of 62 gives 64, and a width of 64 gives 128. Code that confuses pitch with width
    // therefore reads wrong pixels. The spare bytes also hold the extra chroma byte of an odd
    // width.
    pitch_ = (memory_w + 2 + 63) / 64 * 64;
    // The filler covers padding rows and the tail of each row. FillFromI420 overwrites only the
    // picture itself, so a copy that strays outside it picks up 0xEE.
    luma_.assign(static_cast<std::size_t>(pitch_) * memory_h, 0xEE);
    // Chroma has half the rows, rounded up so that an odd height keeps its last row: 5 luma rows
    // need 3 chroma rows. The pitch is the same as for luma because each pair of pixels shares two
    // interleaved bytes.
    chroma_.assign(static_cast<std::size_t>(pitch_) * ((memory_h + 1) / 2), 0xEE);
    y_.type = AMF_PLANE_Y;
    // The plane points into the vector's storage, so the vectors must not be resized after this.
    y_.native = luma_.data();
    y_.pixel_size = 1;
    y_.width = plane_w;
    y_.height = plane_h;
    y_.pitch = pitch_;
    uv_.type = AMF_PLANE_UV;
    uv_.native = chroma_.data();
    // One chroma pixel is a U byte followed by a V byte, so the width below counts pairs, not
    // bytes. A plane 5 wide has 3 pairs, which take 6 bytes.
    uv_.pixel_size = 2;
    uv_.width = (plane_w + 1) / 2;
    uv_.height = (plane_h + 1) / 2;
    uv_.pitch = pitch_;
    MakeGpuObject(device);
  }
  ~FakeSurface() override {
#if defined(_WIN32)
    // Drops the reference that came with creating the texture or surface. Anyone who still needs
    // the GPU object after the surface is gone must hold a reference of their own.
    if (gpu_object_ != nullptr) static_cast<IUnknown*>(gpu_object_)->Release();
#endif
  }

  AMF_DATA_TYPE GetDataType() override { return AMF_DATA_SURFACE; }
  AMF_SURFACE_FORMAT GetFormat() override { return AMF_SURFACE_NV12; }
  amf_size GetPlanesCount() override { return 2; }
  AMFPlane* GetPlaneAt(amf_size index) override {
    // In GPU memory the native pointer of plane 0 is the device object, not pixels. The answer is
    // a copy of the luma plane with that pointer swapped, so the size and pitch still match,
    // padding included. The copy is a member, rewritten on each call, and it lives as long as the
    // surface.
    if (index == 0 && memory_ != AMF_MEMORY_HOST) {
      gpu_plane_ = y_;
      gpu_plane_.native = gpu_object_;
      return &gpu_plane_;
    }
    return index == 0 ? &y_ : index == 1 ? &uv_ : nullptr;
  }
  AMFPlane* GetPlane(AMF_PLANE_TYPE type) override {
    if (memory_ != AMF_MEMORY_HOST) return nullptr;  // host pointers only after Convert
    return type == AMF_PLANE_Y ? &y_ : type == AMF_PLANE_UV ? &uv_ : nullptr;
  }
  void UnusedGetFrameType() override { Unexpected("GetFrameType"); }
  void UnusedSetFrameType() override { Unexpected("SetFrameType"); }
  void UnusedSetCrop() override { Unexpected("SetCrop"); }
  void UnusedCopySurfaceRegion() override { Unexpected("CopySurfaceRegion"); }
  void UnusedAddObserver2() override { Unexpected("Surface::AddObserver"); }
  void UnusedRemoveObserver2() override { Unexpected("Surface::RemoveObserver"); }

  // Writes an I420 picture of the surface's size into the NV12 planes.
  void FillFromI420(unsigned char* const planes[3], const int strides[2]) {
    // Rows are copied one by one because source stride and pitch differ, and only the picture's
    // width is written so the filler beyond it survives. The pixels go to the host vectors alone;
    // the GPU object's contents are not touched.
    for (int row = 0; row < height_; ++row) {
      std::memcpy(&luma_[static_cast<std::size_t>(row) * pitch_], planes[0] + row * strides[0],
                  static_cast<std::size_t>(width_));
    }
    const int chroma_w = (width_ + 1) / 2;
    for (int row = 0; row < (height_ + 1) / 2; ++row) {
      std::uint8_t* out = &chroma_[static_cast<std::size_t>(row) * pitch_];
      // NV12 interleaves the two chroma planes of I420. For a width of 5 the loop runs three times
      // and writes bytes 0 to 5 of the row as U0 V0 U1 V1 U2 V2.
      for (int x = 0; x < chroma_w; ++x) {
        out[2 * x] = planes[1][row * strides[1] + x];
        out[2 * x + 1] = planes[2][row * strides[1] + x];
      }
    }
  }

  // Creation cannot fail from the constructor, so failure is left in the null pointer and
  // MakeSurface asks here. Outside Windows no GPU object is ever made, and a surface in any memory
  // but host reports not ready.
  bool gpu_ready() const { return memory_ == AMF_MEMORY_HOST || gpu_object_ != nullptr; }

 private:
  void MakeGpuObject(void* device) {
#if defined(_WIN32)
    if (memory_ == AMF_MEMORY_DX11 && device != nullptr) {
      D3D11_TEXTURE2D_DESC desc = {};
      // The texture has the true picture size, without the padding that the planes report.
      desc.Width = static_cast<UINT>(width_);
      desc.Height = static_cast<UINT>(height_);
      desc.MipLevels = 1;
      desc.ArraySize = 1;
      // A single 8-bit channel is enough, since the texture stands for plane 0, the luma.
      desc.Format = DXGI_FORMAT_R8_UNORM;
      desc.SampleDesc.Count = 1;
      desc.Usage = D3D11_USAGE_DEFAULT;
      ID3D11Texture2D* texture = nullptr;
      if (SUCCEEDED(
              static_cast<ID3D11Device*>(device)->CreateTexture2D(&desc, nullptr, &texture))) {
        gpu_object_ = texture;
      }
    } else if (memory_ == AMF_MEMORY_DX9 && device != nullptr) {
      IDirect3DSurface9* surface = nullptr;
      if (SUCCEEDED(static_cast<IDirect3DDevice9Ex*>(device)->CreateOffscreenPlainSurface(
              static_cast<UINT>(width_), static_cast<UINT>(height_), D3DFMT_A8R8G8B8,
              D3DPOOL_DEFAULT, &surface, nullptr))) {
        gpu_object_ = surface;
      }
    }
#else
    (void)device;
#endif
  }

  int width_;
  int height_;
  int pitch_ = 0;
  std::vector<std::uint8_t> luma_;
  std::vector<std::uint8_t> chroma_;
  FakePlane y_;
  FakePlane uv_;
  FakePlane gpu_plane_;
  void* gpu_object_ = nullptr;  // ID3D11Texture2D or IDirect3DSurface9, one reference
};

// ---- context -----------------------------------------------------------------------------------

class FakeContext final : public Storage<AMFContext> {
 public:
  FakeContext() { Add("contexts_alive", 1); }
  ~FakeContext() override {
    // Gives back the device reference even if the product never called Terminate.
    DropDevice();
    Add("contexts_alive", -1);
  }

  // Returns the context to its initial state without destroying it. It may be called repeatedly,
  // and a later InitDX9 or InitDX11 works again. The object itself goes only with its last
  // reference.
  AMF_RESULT Terminate() override {
    DropDevice();
    return AMF_OK;
  }
  AMF_RESULT InitDX9(void* device) override {
    // Counted before the checks, so refused attempts show up in the counter too.
    Add("init_dx9_calls", 1);
    if (device == nullptr || Get("fail_init_dx") != 0) return static_cast<AMF_RESULT>(1);
    // Must come before the new values are stored, since it clears both the device and the memory
    // type. Calling Init a second time thus releases the earlier device instead of leaking its
    // reference. If the same device is passed again, the caller's own reference keeps it alive in
    // between.
    DropDevice();
#if defined(_WIN32)
    static_cast<IUnknown*>(device)->AddRef();
#endif
    device_ = device;
    memory_ = AMF_MEMORY_DX9;
    return AMF_OK;
  }
  void* GetDX9Device(AMF_DX_VERSION version) override {
    // The device comes back only when the context was set up for this API and the version matches.
    // No reference is added, so the pointer is borrowed from the context.
    return version == AMF_DX9 && memory_ == AMF_MEMORY_DX9 ? device_ : nullptr;
  }
  void UnusedLockDX9() override { Unexpected("LockDX9"); }
  void UnusedUnlockDX9() override { Unexpected("UnlockDX9"); }
  AMF_RESULT InitDX11(void* device, AMF_DX_VERSION version) override {
    Add("init_dx11_calls", 1);
    // Apart from a null device or the failure switch, any version other than AMF_DX11_0 is
    // refused. The context keeps its previous device in that case, because the old one is dropped
    // only after these checks.
    if (device == nullptr || version != AMF_DX11_0 || Get("fail_init_dx") != 0) {
      return static_cast<AMF_RESULT>(1);
    }
    DropDevice();
#if defined(_WIN32)
    static_cast<IUnknown*>(device)->AddRef();
#endif
    device_ = device;
    memory_ = AMF_MEMORY_DX11;
    return AMF_OK;
  }
  void* GetDX11Device(AMF_DX_VERSION version) override {
    return version == AMF_DX11_0 && memory_ == AMF_MEMORY_DX11 ? device_ : nullptr;
  }
  void UnusedLockDX11() override { Unexpected("LockDX11"); }
  void UnusedUnlockDX11() override { Unexpected("UnlockDX11"); }
  void UnusedInitOpenCL() override { Unexpected("InitOpenCL"); }
  void UnusedGetOpenCLContext() override { Unexpected("GetOpenCLContext"); }
  void UnusedGetOpenCLCommandQueue() override { Unexpected("GetOpenCLCommandQueue"); }
  void UnusedGetOpenCLDeviceID() override { Unexpected("GetOpenCLDeviceID"); }
  void UnusedGetOpenCLComputeFactory() override { Unexpected("GetOpenCLComputeFactory"); }
  void UnusedInitOpenCLEx() override { Unexpected("InitOpenCLEx"); }
  void UnusedLockOpenCL() override { Unexpected("LockOpenCL"); }
  void UnusedUnlockOpenCL() override { Unexpected("UnlockOpenCL"); }
  void UnusedInitOpenGL() override { Unexpected("InitOpenGL"); }
  void UnusedGetOpenGLContext() override { Unexpected("GetOpenGLContext"); }
  void UnusedGetOpenGLDrawable() override { Unexpected("GetOpenGLDrawable"); }
  void UnusedLockOpenGL() override { Unexpected("LockOpenGL"); }
  void UnusedUnlockOpenGL() override { Unexpected("UnlockOpenGL"); }
  void UnusedInitXV() override { Unexpected("InitXV"); }
  void UnusedGetXVDevice() override { Unexpected("GetXVDevice"); }
  void UnusedLockXV() override { Unexpected("LockXV"); }
  void UnusedUnlockXV() override { Unexpected("UnlockXV"); }
  void UnusedInitGralloc() override { Unexpected("InitGralloc"); }
  void UnusedGetGrallocDevice() override { Unexpected("GetGrallocDevice"); }
  void UnusedLockGralloc() override { Unexpected("LockGralloc"); }
  void UnusedUnlockGralloc() override { Unexpected("UnlockGralloc"); }
  AMF_RESULT AllocBuffer(AMF_MEMORY_TYPE type, amf_size size, AMFBuffer** buffer) override {
    if (buffer == nullptr || type != AMF_MEMORY_HOST || size == 0) {
      return static_cast<AMF_RESULT>(1);
    }
    *buffer = new FakeBuffer(size);
    return AMF_OK;
  }
  AMF_RESULT AllocSurface(AMF_MEMORY_TYPE type, AMF_SURFACE_FORMAT format, amf_int32 width,
                          amf_int32 height, AMFSurface** surface) override {
    // Besides host memory, a surface can be asked for only in the memory type of the current
    // device. With no device set, that leaves host memory alone.
    if (surface == nullptr || format != AMF_SURFACE_NV12 || width <= 0 || height <= 0 ||
        (type != AMF_MEMORY_HOST && type != memory_)) {
      return static_cast<AMF_RESULT>(1);
    }
    auto* made = MakeSurface(width, height, type);
    if (made == nullptr) return static_cast<AMF_RESULT>(1);
    *surface = made;
    return AMF_OK;
  }

  // Surfaces the decoder hands out live in the context's device memory.
  FakeSurface* MakeSurface(int width, int height, AMF_MEMORY_TYPE type) {
    auto* surface = new FakeSurface(type, width, height, device_);
    if (!surface->gpu_ready()) {
      // Releasing the creator's reference deletes the half-made surface, which keeps objects_alive
      // correct after a failed creation.
      surface->Release();
      return nullptr;
    }
    return surface;
  }
  AMF_MEMORY_TYPE memory() const { return memory_; }

 private:
  void DropDevice() {
#if defined(_WIN32)
    if (device_ != nullptr) static_cast<IUnknown*>(device_)->Release();
#endif
    // Device and memory type are reset together, so the getters and AllocSurface never see a type
    // without its device.
    device_ = nullptr;
    memory_ = AMF_MEMORY_HOST;
  }

  void* device_ = nullptr;  // the device given to InitDX11 / InitDX9, one reference
  AMF_MEMORY_TYPE memory_ = AMF_MEMORY_HOST;
};

// ---- caps and components ------------------------------------------------------------------------

class FakeCaps final : public Storage<AMFCaps> {
 public:
  explicit FakeCaps(long long acceleration) : acceleration_(acceleration) {}
  AMF_ACCELERATION_TYPE GetAccelerationType() override {
    return static_cast<AMF_ACCELERATION_TYPE>(acceleration_);
  }
  void UnusedGetInputCaps() override { Unexpected("GetInputCaps"); }
  void UnusedGetOutputCaps() override { Unexpected("GetOutputCaps"); }

 private:
  long long acceleration_;
};

class FakeComponent final : public Storage<AMFComponent> {
 public:
  FakeComponent(FakeContext* context, bool h264, long long acceleration)
      : context_(context), h264_(h264), acceleration_(acceleration) {
    // The component keeps its context alive, so the product may release the context first.
    // contexts_alive falls to 0 only after the component is gone too.
    context_->Acquire();
  }
  ~FakeComponent() override {
    // Decoder and waiting picture go first, then the context, whose reference may be the last one.
    Terminate();
    context_->Release();
  }

  void UnusedGetPropertiesInfoCount() override { Unexpected("GetPropertiesInfoCount"); }
  void UnusedGetPropertyInfoAt() override { Unexpected("GetPropertyInfo"); }
  void UnusedGetPropertyInfoByName() override { Unexpected("GetPropertyInfo"); }
  void UnusedValidateProperty() override { Unexpected("ValidateProperty"); }

  AMF_RESULT Init(AMF_SURFACE_FORMAT format, amf_int32 width, amf_int32 height) override {
    // The AV1 component exists so that its caps can be queried; opening it fails here every time.
    if (!h264_ || format != AMF_SURFACE_NV12 || width <= 0 || height <= 0) {
      return static_cast<AMF_RESULT>(1);
    }
    // Reached only after the argument checks, yet before the decoder opens, so an opening that
    // fails later is still counted. The width and height kept here are what SubmitInput compares
    // each decoded picture with.
    Add("component_inits", 1);
    Put("component_width", width);
    Put("component_height", height);
    width_ = width;
    height_ = height;
    return OpenDecoder() ? AMF_OK : static_cast<AMF_RESULT>(1);
  }
  AMF_RESULT UnusedReInit() override { Unexpected("ReInit"); }
  // Also serves OpenDecoder and the destructor, so it has to cope with a component that has no
  // decoder. The stored ExtraData is kept, and a following Init can use it again.
  AMF_RESULT Terminate() override {
    if (decoder_ != nullptr) {
      decoder_->Uninitialize();
      WelsDestroyDecoder(decoder_);
      decoder_ = nullptr;
    }
    ReleaseInterface(pending_);
    return AMF_OK;
  }
  AMF_RESULT UnusedDrain() override { Unexpected("Drain"); }
  AMF_RESULT UnusedFlush() override { Unexpected("Flush"); }
  // Turns one buffer into at most one waiting picture. It fails before Init, for data that is not
  // a buffer, and for malformed framing. A decoder that yields no picture is not an error: the
  // call succeeds and QueryOutput has nothing new to give.
  AMF_RESULT SubmitInput(AMFData* data) override {
    if (decoder_ == nullptr || data == nullptr || data->GetDataType() != AMF_DATA_BUFFER) {
      return static_cast<AMF_RESULT>(1);
    }
    const auto& bytes = static_cast<FakeBuffer*>(data)->bytes();
    // Length-prefixed units back to start codes, as OpenH264 wants them.
    std::vector<std::uint8_t> annex_b;
    std::size_t at = 0;
    while (at + 4 <= bytes.size()) {
      // The four length bytes are big-endian: 00 00 01 02 announces a unit of 258 bytes.
      const std::size_t length = (std::size_t{bytes[at]} << 24) |
                                 (std::size_t{bytes[at + 1]} << 16) |
                                 (std::size_t{bytes[at + 2]} << 8) | bytes[at + 3];
      at += 4;
      // The length is compared with what remains, not added to the position first, so a huge
      // length cannot wrap around. The subtraction is sound because the loop condition leaves the
      // position at or below the size.
      if (length > bytes.size() - at) return static_cast<AMF_RESULT>(1);
      annex_b.insert(annex_b.end(), {0, 0, 0, 1});
      annex_b.insert(annex_b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
      at += length;
    }
    // Rejects one to three stray bytes at the end, which the loop cannot read as a length, and a
    // buffer that held no unit at all.
    if (at != bytes.size() || annex_b.empty()) return static_cast<AMF_RESULT>(1);
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    // Presentation mode (the default) keeps the buffer's timestamp with its picture, reordered
    // or not; decode mode stamps the picture handed out with the newest input's instead.
    const amf_pts pts = static_cast<FakeBuffer*>(data)->GetPts();
    // The timestamp passes through an unsigned field and is cast back when the picture comes out,
    // so a negative value such as -1 survives the trip.
    info.uiInBsTimeStamp = static_cast<unsigned long long>(pts);
    decoder_->DecodeFrameNoDelay(annex_b.data(), static_cast<int>(annex_b.size()), planes, &info);
    // Whether a picture came out is judged by this status alone. Input that carries only parameter
    // sets, for example, ends here successfully.
    if (info.iBufferStatus != 1) return AMF_OK;
    const SSysMEMBuffer& picture = info.UsrData.sSystemBuffer;
    // A picture whose size differs from the one given to Init is dropped without an error, so a
    // test with mismatched sizes sees missing output, not a failed submit.
    if (picture.iWidth != width_ || picture.iHeight != height_) return AMF_OK;
    FakeSurface* surface = context_->MakeSurface(width_, height_, context_->memory());
    if (surface == nullptr) return AMF_OK;
    surface->FillFromI420(planes, picture.iStride);
    // If the picture stamped 20 comes out on the call that fed the input stamped 30, mode 2 marks
    // it 30 and any other setting, the unset -1 included, marks it 20.
    surface->SetPts(Get("timestamp_mode") == 2 ? pts
                                               : static_cast<amf_pts>(info.uiOutYuvTimeStamp));
    // There is room for one picture. If the caller has not fetched the previous one, the new one
    // replaces it and the old one is lost, so QueryOutput should follow each SubmitInput.
    ReleaseInterface(pending_);
    pending_ = surface;
    return AMF_OK;
  }
  AMF_RESULT QueryOutput(AMFData** data) override {
    if (data == nullptr) return static_cast<AMF_RESULT>(1);
    *data = nullptr;
    // The waiting picture is released as well, so switching drop_output off later does not bring
    // back an old picture.
    if (Get("drop_output") != 0) {
      ReleaseInterface(pending_);
      return AMF_EOF;
    }
    // Success with a null pointer means that no picture is ready; callers must check the pointer
    // as well as the result.
    if (pending_ == nullptr) return AMF_OK;
    *data = pending_;
    // Cleared without a release because the reference passes to the caller, who must release the
    // surface.
    pending_ = nullptr;
    Add("pictures_out", 1);
    return AMF_OK;
  }
  void* UnusedGetContext() override { Unexpected("GetContext"); }
  AMF_RESULT UnusedSetOutputDataAllocatorCB() override { Unexpected("SetOutputDataAllocatorCB"); }
  AMF_RESULT GetCaps(AMFCaps** caps) override {
    // Each call makes a new caps object owned by the caller, reporting the acceleration read when
    // the component was created. Changing the switch later does not alter an existing component.
    if (caps == nullptr) return static_cast<AMF_RESULT>(1);
    *caps = new FakeCaps(acceleration_);
    return AMF_OK;
  }
  AMF_RESULT UnusedOptimize() override { Unexpected("Optimize"); }

 protected:
  bool OnHasProperty(const wchar_t* name) override {
    if (!h264_) return false;
    // The switch is read at each query, so the property can vanish or return during the
    // component's life.
    if (std::wcscmp(name, L"TimestampMode") == 0) return Get("no_timestamp_mode") == 0;
    if (std::wcscmp(name, L"ExtraData") == 0) return Get("no_extra_data") == 0;
    return false;
  }
  bool OnSetProperty(const wchar_t* name, const AMFVariantStruct& value) override {
    // Going through the same test as HasProperty keeps the two in step: a property hidden by its
    // switch cannot be set either.
    if (!OnHasProperty(name)) return false;
    if (std::wcscmp(name, L"TimestampMode") == 0) {
      if (value.type != AMF_VARIANT_INT64) return false;
      Put("timestamp_mode", value.int64Value);
      return true;
    }
    // Only ExtraData gets this far, since OnHasProperty accepts just the two names. The interface
    // must be a buffer from this runtime's AllocBuffer, as the cast below does not check it.
    if (value.type != AMF_VARIANT_INTERFACE || value.pInterface == nullptr) return false;
    // The bytes are copied, so the caller may release its buffer straight away. They are parsed in
    // OpenDecoder, which means the property has to be set before Init to have an effect.
    extra_data_ = static_cast<FakeBuffer*>(value.pInterface)->bytes();
    return true;
  }

 private:
  // Splits the configuration record: version 1, profile, flags, level, 0xFF, 0xE1, SPS length
  // and bytes, 1, PPS length and bytes, and nothing more. Stores the sets with start codes.
  bool ParseRecord(std::vector<std::uint8_t>* sps, std::vector<std::uint8_t>* pps) const {
    const auto& r = extra_data_;
    if (r.size() < 8 || r[0] != 1 || r[4] != 0xFF || r[5] != 0xE1) return false;
    // The length is big-endian: bytes 00 19 mean an SPS of 25 bytes.
    const std::size_t sps_len = (std::size_t{r[6]} << 8) | r[7];
    // The 3 stands for the PPS count byte and the two PPS length bytes, which makes the reads at
    // that position below valid. An SPS of at least 4 bytes guarantees that r[9] to r[11] lie
    // inside it.
    if (8 + sps_len + 3 > r.size() || sps_len < 4) return false;
    // The SPS starts at r[8] with its unit header, and the next three bytes must repeat what the
    // record states at r[1] to r[3].
    if (r[1] != r[9] || r[2] != r[10] || r[3] != r[11]) return false;  // profile, flags, level
    std::size_t at = 8 + sps_len;
    if (r[at] != 1) return false;
    const std::size_t pps_len = (std::size_t{r[at + 1]} << 8) | r[at + 2];
    // The record must end exactly with the PPS. With an SPS of 10 bytes and a PPS of 4, the
    // position is 18, the PPS starts at 21 and the total must be 25.
    if (at + 3 + pps_len != r.size() || pps_len == 0) return false;
    sps->assign({0, 0, 0, 1});
    sps->insert(sps->end(), r.begin() + 8, r.begin() + 8 + static_cast<std::ptrdiff_t>(sps_len));
    pps->assign({0, 0, 0, 1});
    pps->insert(pps->end(), r.begin() + static_cast<std::ptrdiff_t>(at + 3), r.end());
    return true;
  }

  bool OpenDecoder() {
    // A second Init would otherwise overwrite the pointer and leak the earlier decoder. It also
    // discards a picture left over from the previous opening.
    Terminate();
    if (WelsCreateDecoder(&decoder_) != 0 || decoder_ == nullptr) return false;
    int quiet = WELS_LOG_QUIET;
    decoder_->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param{};
    param.uiTargetDqLayer = 255;
    param.eEcActiveIdc = ERROR_CON_SLICE_COPY;
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    if (decoder_->Initialize(&param) != 0) return false;
    std::vector<std::uint8_t> sps;
    std::vector<std::uint8_t> pps;
    // Without a record the real decoder finds the parameter sets in band only: a test of a broken
    // record that sends none there sees no picture come.
    if (!extra_data_.empty() && ParseRecord(&sps, &pps)) {
      // The SPS has to go in before the PPS, because a PPS refers to an SPS by its id. Neither
      // yields a picture, so the outputs are ignored.
      for (auto* set : {&sps, &pps}) {
        unsigned char* planes[3] = {nullptr, nullptr, nullptr};
        SBufferInfo info{};
        decoder_->DecodeFrameNoDelay(set->data(), static_cast<int>(set->size()), planes, &info);
      }
      Put("extra_data_ok", 1);
    }
    return true;
  }

  FakeContext* context_;  // one reference
  bool h264_;
  long long acceleration_;
  ISVCDecoder* decoder_ = nullptr;
  std::vector<std::uint8_t> extra_data_;
  int width_ = 0;
  int height_ = 0;
  FakeSurface* pending_ = nullptr;  // the picture of the last input, one reference
};

// ---- trace, debug, factory ----------------------------------------------------------------------

class FakeTrace final : public AMFTrace {
 public:
  void UnusedTraceW() override { Unexpected("TraceW"); }
  void UnusedTrace() override { Unexpected("Trace"); }
  amf_int32 UnusedSetGlobalLevel() override { Unexpected("SetGlobalLevel"); }
  amf_int32 UnusedGetGlobalLevel() override { Unexpected("GetGlobalLevel"); }
  // Only switching off counts, and only for these two writers, so disabling both once gives 2.
  // Repeating a call counts again.
  bool EnableWriter(const wchar_t* writer, bool enable) override {
    if (!enable &&
        (std::wcscmp(writer, L"Console") == 0 || std::wcscmp(writer, L"DebugOutput") == 0)) {
      Add("writers_disabled", 1);
    }
    return true;
  }
};

class FakeDebug final : public AMFDebug {};

class FakeFactory final : public AMFFactory {
 public:
  AMF_RESULT CreateContext(AMFContext** context) override {
    // The output is cleared before the failure switch is consulted, so a failed call leaves null
    // and not a stale pointer. On success the caller owns the context's first reference.
    if (context == nullptr) return static_cast<AMF_RESULT>(1);
    *context = nullptr;
    if (Get("fail_create_context") != 0) return static_cast<AMF_RESULT>(1);
    *context = new FakeContext();
    return AMF_OK;
  }
  AMF_RESULT CreateComponent(AMFContext* context, const wchar_t* id,
                             AMFComponent** component) override {
    if (component == nullptr) return static_cast<AMF_RESULT>(1);
    *component = nullptr;
    if (context == nullptr || id == nullptr) return static_cast<AMF_RESULT>(1);
    const bool h264 = std::wcscmp(id, kH264DecoderId) == 0;
    const bool av1 = std::wcscmp(id, kAv1DecoderId) == 0;
    // Ids other than the two decoders are refused before any switch is read.
    if (!h264 && !av1) return static_cast<AMF_RESULT>(1);
    // Kept by the component for GetCaps, with one value reserved to mean that the component does
    // not exist. By default H.264 is created and AV1 is not.
    const long long acceleration = Get(h264 ? "h264_accel" : "av1_accel");
    if (acceleration == kNoComponent) return static_cast<AMF_RESULT>(1);
    *component = new FakeComponent(static_cast<FakeContext*>(context), h264, acceleration);
    return AMF_OK;
  }
  AMF_RESULT UnusedSetCacheFolder() override { Unexpected("SetCacheFolder"); }
  const wchar_t* UnusedGetCacheFolder() override { Unexpected("GetCacheFolder"); }
  // The debug and trace objects are members of the factory, not counted objects. They exist as
  // long as the library is loaded, and callers do not release them.
  AMF_RESULT GetDebug(AMFDebug** debug) override {
    *debug = &debug_;
    return AMF_OK;
  }
  AMF_RESULT GetTrace(AMFTrace** trace) override {
    *trace = &trace_;
    return AMF_OK;
  }

 private:
  // Must stay equal to kFakeAmfNoComponent in fake_amf_control.h, which this file does not
  // include, and to the av1_accel default in the table.
  static constexpr long long kNoComponent = -100;
  FakeTrace trace_;
  FakeDebug debug_;
};

// One static factory serves every AMFInit call. It is not reference-counted and does not appear in
// objects_alive.
FakeFactory g_factory;
// The fields sit at fixed bit positions, giving 0x000100040000001E. AMFInit accepts exactly this
// number, so the product has to pass on what AMFQueryVersion told it.
constexpr amf_uint64 kFakeVersion = (amf_uint64{1} << 48) | (amf_uint64{4} << 32) | 30;

}  // namespace

FAKE_EXPORT AMF_RESULT AMFQueryVersion(amf_uint64* version) {
  Add("query_version_calls", 1);
  // On failure the caller's variable is left as it was. The call has been counted by then, as it
  // is for AMFInit.
  if (version == nullptr || Get("fail_query_version") != 0) return static_cast<AMF_RESULT>(1);
  *version = kFakeVersion;
  return AMF_OK;
}

FAKE_EXPORT AMF_RESULT AMFInit(amf_uint64 version, AMFFactory** factory) {
  Add("init_calls", 1);
  if (factory == nullptr) return static_cast<AMF_RESULT>(1);
  *factory = nullptr;
  if (version != kFakeVersion || Get("fail_init") != 0) return static_cast<AMF_RESULT>(1);
  *factory = &g_factory;
  return AMF_OK;
}

FAKE_EXPORT void FakeAmfSet(const char* name, long long value) {
  // Handled before the lookup because reset is not a row in the table and Put would abort on it.
  if (std::strcmp(name, "reset") == 0) {
    for (Control& control : g_controls) {
      // These two describe objects that may still exist and will count down when freed. Zeroing
      // them with 2 objects alive would end at -2, and a leak from an earlier test would be
      // hidden.
      if (std::strcmp(control.name, "objects_alive") != 0 &&
          std::strcmp(control.name, "contexts_alive") != 0) {
        control.value.store(control.initial);
      }
    }
    return;
  }
  Put(name, value);
}

// Reads switches as well as counters; an unknown name aborts, as it does when setting.
FAKE_EXPORT long long FakeAmfGet(const char* name) { return Get(name); }
