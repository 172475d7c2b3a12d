// The NVIDIA section of the codec and GPU enumeration: which CUDA devices NVDEC can decode 8-bit
// 4:2:0 AV1 and H.264 on. Runs on the application's thread inside QuorixPlayer::Init; every
// library and context it opens is released before it returns.
#include <cstring>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"
#include "video/decode/codec_enumeration.h"
#include "video/decode/nvdec/nvdec_api.h"

#if defined(_WIN32)
#include "platform/win32/windows_headers.h"
#endif

namespace quorix::video {

namespace {

using namespace nvdec;

// Wide characters of a GPU name, terminator included.
constexpr int kNameCapacity = 256;

// The device's UTF-8 name as a wide string of at most kNameCapacity - 1 characters. The runtime's
// field is not trusted to be terminated: at most its 256 bytes are read.
std::wstring WideName(const char (&name)[256]) {
  char terminated[257];
  std::memcpy(terminated, name, sizeof(name));
  terminated[256] = '\0';
#if defined(_WIN32)
  // At most 255 input bytes, so that the converted name (and its terminator) always fits the
  // 256 wide characters instead of failing the whole conversion for one long name.
  const int length = static_cast<int>(strnlen(terminated, kNameCapacity - 1));
  if (length == 0) return std::wstring();
  wchar_t wide[kNameCapacity];
  const int written = MultiByteToWideChar(CP_UTF8, 0, terminated, length, wide, kNameCapacity - 1);
  // 0: the conversion failed; the GPU is then listed without a name.
  if (written <= 0) return std::wstring();
  return std::wstring(wide, static_cast<std::size_t>(written));
#else
  // wchar_t holds whole code points here; malformed sequences become U+FFFD.
  std::wstring wide;
  const auto* bytes = reinterpret_cast<const unsigned char*>(terminated);
  std::size_t i = 0;
  while (bytes[i] != 0 && wide.size() < static_cast<std::size_t>(kNameCapacity - 1)) {
    const unsigned char lead = bytes[i];
    int extra = 0;
    char32_t code = lead;
    if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      code = lead & 0x07;
    } else if (lead >= 0xE0) {
      extra = lead <= 0xEF ? 2 : -1;
      code = lead & 0x0F;
    } else if (lead >= 0xC2) {
      extra = lead <= 0xDF ? 1 : -1;
      code = lead & 0x1F;
    } else if (lead >= 0x80) {
      extra = -1;
    }
    ++i;
    bool valid = extra >= 0;
    for (int k = 0; valid && k < extra; ++k) {
      if ((bytes[i] & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      code = (code << 6) | (bytes[i] & 0x3F);
      ++i;
    }
    const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (valid && (code < minimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
      valid = false;
    }
    wide.push_back(valid ? static_cast<wchar_t>(code) : static_cast<wchar_t>(0xFFFD));
  }
  return wide;
#endif
}

VideoCodecEntry MakeEntry(const char* id, const char* display_name, const char* codec_name) {
  VideoCodecEntry entry;
  entry.id = id;
  entry.display_name = display_name;
  entry.codec_name = codec_name;
  entry.hardware = true;
  return entry;
}

bool Supports8Bit420(PFN_cuvidGetDecoderCaps get_caps, cudaVideoCodec codec) {
  CUVIDDECODECAPS caps{};
  caps.eCodecType = codec;
  caps.eChromaFormat = cudaVideoChromaFormat_420;
  caps.nBitDepthMinus8 = 0;
  return get_caps(&caps) == kCudaSuccess && caps.bIsSupported == 1;
}

}  // namespace

void EnumerateNvidiaDecoders(std::vector<VideoCodecEntry>* entries) {
  if (entries == nullptr) return;

  std::unique_ptr<platform::DynamicLibrary> driver =
      platform::DynamicLibrary::Open(kCudaDriverLibrary);
  PFN_cuInit cu_init = nullptr;
  PFN_cuCtxCreate_v2 ctx_create = nullptr;
  PFN_cuCtxDestroy_v2 ctx_destroy = nullptr;
  PFN_cuCtxPushCurrent_v2 ctx_push = nullptr;
  PFN_cuCtxPopCurrent_v2 ctx_pop = nullptr;
  if (driver) {
    cu_init = driver->Resolve<PFN_cuInit>("cuInit");
    ctx_create = driver->Resolve<PFN_cuCtxCreate_v2>("cuCtxCreate_v2");
    ctx_destroy = driver->Resolve<PFN_cuCtxDestroy_v2>("cuCtxDestroy_v2");
    ctx_push = driver->Resolve<PFN_cuCtxPushCurrent_v2>("cuCtxPushCurrent_v2");
    ctx_pop = driver->Resolve<PFN_cuCtxPopCurrent_v2>("cuCtxPopCurrent_v2");
  }
  const bool driver_present = cu_init != nullptr && ctx_create != nullptr &&
                              ctx_destroy != nullptr && ctx_push != nullptr && ctx_pop != nullptr;

  std::unique_ptr<platform::DynamicLibrary> nvcuvid =
      platform::DynamicLibrary::Open(kNvcuvidLibrary);
  PFN_cuvidGetDecoderCaps get_caps =
      nvcuvid ? nvcuvid->Resolve<PFN_cuvidGetDecoderCaps>("cuvidGetDecoderCaps") : nullptr;

  const bool initialised = driver_present && cu_init(0) == kCudaSuccess;

  std::unique_ptr<platform::DynamicLibrary> runtime =
      platform::DynamicLibrary::Open(kCudaRuntimeLibrary);
  PFN_cudaGetDeviceCount get_count = nullptr;
  PFN_cudaGetDeviceProperties_v2 get_properties = nullptr;
  if (runtime) {
    get_count = runtime->Resolve<PFN_cudaGetDeviceCount>("cudaGetDeviceCount");
    get_properties = runtime->Resolve<PFN_cudaGetDeviceProperties_v2>("cudaGetDeviceProperties_v2");
  }

  VideoCodecEntry av1 = MakeEntry("NVDEC_AV1", "AV1 (NVIDIA NVDEC)", "AV1");
  VideoCodecEntry h264 = MakeEntry("NVDEC_H264", "H.264 (NVIDIA NVDEC)", "AVC");

  int count = 0;
  if (get_count != nullptr && get_properties != nullptr && get_count(&count) == 0) {
    for (int ordinal = 0; ordinal < count; ++ordinal) {
      cudaDeviceProp properties{};
      if (get_properties(&properties, ordinal) != 0 || properties.major == 0) continue;
      if (!initialised || get_caps == nullptr) continue;

      CUcontext context = nullptr;
      if (ctx_create(&context, 0, ordinal) != kCudaSuccess || context == nullptr) continue;
      // Creation made it current already; the push pairs with the pop below, and the destroy
      // takes the creation's entry off this thread's stack.
      if (ctx_push(context) != kCudaSuccess) {
        ctx_destroy(context);
        continue;
      }
      const bool has_av1 = Supports8Bit420(get_caps, cudaVideoCodec_AV1);
      const bool has_h264 = Supports8Bit420(get_caps, cudaVideoCodec_H264);
      if (has_av1 || has_h264) {
        VideoCodecGpuEntry gpu;
        gpu.name = WideName(properties.name);
        gpu.luid = 0;
        std::memcpy(gpu.gpu_id, properties.uuid, sizeof(properties.uuid));
        gpu.gpu_id_size = static_cast<std::int32_t>(sizeof(gpu.gpu_id));
        if (has_av1) av1.gpus.push_back(gpu);
        if (has_h264) h264.gpus.push_back(gpu);
      }
      ctx_pop(nullptr);
      ctx_destroy(context);
    }
  }

  // The libraries go when their holders do, after every context has been destroyed.
  if (!av1.gpus.empty()) entries->push_back(std::move(av1));
  if (!h264.gpus.empty()) entries->push_back(std::move(h264));
}

}  // namespace quorix::video
