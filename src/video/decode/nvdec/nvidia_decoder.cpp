#include "video/decode/nvdec/nvidia_decoder.h"

#include <cstdio>
#include <cstring>

namespace quorix::video {

namespace {

using namespace nvdec;

// The fields that decide how the decoder and the host buffer are made. A repeated sequence
// header with the same values keeps the decoder; any difference is a format change.
bool SameDecoderFormat(const CUVIDEOFORMAT& a, const CUVIDEOFORMAT& b) {
  return a.codec == b.codec && a.coded_width == b.coded_width && a.coded_height == b.coded_height &&
         a.chroma_format == b.chroma_format && a.bit_depth_luma_minus8 == b.bit_depth_luma_minus8 &&
         a.progressive_sequence == b.progressive_sequence &&
         a.min_num_decode_surfaces == b.min_num_decode_surfaces &&
         a.display_area.left == b.display_area.left && a.display_area.top == b.display_area.top &&
         a.display_area.right == b.display_area.right &&
         a.display_area.bottom == b.display_area.bottom;
}

bool OutputFormatAllowed(unsigned short mask, cudaVideoSurfaceFormat format) {
  return (mask >> static_cast<int>(format)) & 1u;
}

std::int32_t RoundUpToEven(std::int32_t value) { return value + (value & 1); }

}  // namespace

NvidiaDecoder::NvidiaDecoder() {
  // Resolution order is fixed and stops at the first gap: nvcuvid is not even loaded when the
  // driver is absent or incomplete.
  driver_library_ = platform::DynamicLibrary::Open(kCudaDriverLibrary);
  if (!driver_library_) return;
  platform::DynamicLibrary& driver = *driver_library_;
  if (!(driver.ResolveInto("cuInit", cuInit_) &&
        driver.ResolveInto("cuCtxCreate_v2", cuCtxCreate_) &&
        driver.ResolveInto("cuCtxDestroy_v2", cuCtxDestroy_) &&
        driver.ResolveInto("cuCtxPushCurrent_v2", cuCtxPushCurrent_) &&
        driver.ResolveInto("cuCtxPopCurrent_v2", cuCtxPopCurrent_) &&
        driver.ResolveInto("cuMemAllocHost_v2", cuMemAllocHost_) &&
        driver.ResolveInto("cuMemFreeHost", cuMemFreeHost_) &&
        driver.ResolveInto("cuMemcpy2DAsync_v2", cuMemcpy2DAsync_) &&
        driver.ResolveInto("cuStreamSynchronize", cuStreamSynchronize_))) {
    return;
  }
  nvcuvid_library_ = platform::DynamicLibrary::Open(kNvcuvidLibrary);
  if (!nvcuvid_library_) return;
  platform::DynamicLibrary& nvcuvid = *nvcuvid_library_;
  if (!(nvcuvid.ResolveInto("cuvidCtxLockCreate", cuvidCtxLockCreate_) &&
        nvcuvid.ResolveInto("cuvidCtxLockDestroy", cuvidCtxLockDestroy_) &&
        nvcuvid.ResolveInto("cuvidCreateVideoParser", cuvidCreateVideoParser_) &&
        nvcuvid.ResolveInto("cuvidDestroyVideoParser", cuvidDestroyVideoParser_) &&
        nvcuvid.ResolveInto("cuvidCreateDecoder", cuvidCreateDecoder_) &&
        nvcuvid.ResolveInto("cuvidDestroyDecoder", cuvidDestroyDecoder_) &&
        nvcuvid.ResolveInto("cuvidParseVideoData", cuvidParseVideoData_) &&
        nvcuvid.ResolveInto("cuvidGetDecoderCaps", cuvidGetDecoderCaps_) &&
        nvcuvid.ResolveInto("cuvidDecodePicture", cuvidDecodePicture_) &&
        nvcuvid.ResolveInto("cuvidMapVideoFrame64", cuvidMapVideoFrame_) &&
        nvcuvid.ResolveInto("cuvidUnmapVideoFrame64", cuvidUnmapVideoFrame_) &&
        nvcuvid.ResolveInto("cuvidGetDecodeStatus", cuvidGetDecodeStatus_))) {
    return;
  }
  // The device lookup by UUID needs the runtime; without it no device can be matched.
  runtime_library_ = platform::DynamicLibrary::Open(kCudaRuntimeLibrary);
  if (!runtime_library_) return;
  platform::DynamicLibrary& runtime = *runtime_library_;
  if (!(runtime.ResolveInto("cudaGetDeviceCount", cudaGetDeviceCount_) &&
        runtime.ResolveInto("cudaGetDeviceProperties_v2", cudaGetDeviceProperties_))) {
    return;
  }
  loaded = true;
}

NvidiaDecoder::~NvidiaDecoder() {
  // Close is the owner's duty; repeating it keeps a forgotten Close from leaving a context and
  // decoder behind in a runtime that is about to be unloaded.
  Close();
}

bool NvidiaDecoder::Init(DecoderCallback* callback_in, const CodecConfig* config_in) {
  callback = callback_in;
  if (!loaded) return false;
  if (context_ != nullptr || parser_ != nullptr) return false;  // opened twice without Close

  cudaVideoCodec parser_codec;
  if (codec == VideoCodecType::H264) {
    parser_codec = cudaVideoCodec_H264;
  } else if (codec == VideoCodecType::AV1) {
    parser_codec = cudaVideoCodec_AV1;
  } else {
    return false;
  }

  // No GPU chosen: an all-zero identifier must never match, whatever a device reports.
  bool any_id_byte = false;
  for (std::size_t i = 0; i < 16; ++i) any_id_byte = any_id_byte || gpu_id[i] != 0;
  if (!any_id_byte) return false;

  if (cuInit_(0) != kCudaSuccess) return false;
  int count = 0;
  if (cudaGetDeviceCount_(&count) != 0 || count <= 0) return false;
  int device = -1;
  for (int ordinal = 0; ordinal < count && device < 0; ++ordinal) {
    cudaDeviceProp properties{};
    if (cudaGetDeviceProperties_(&properties, ordinal) == 0 &&
        std::memcmp(properties.uuid, gpu_id.data(), 16) == 0) {
      device = ordinal;
    }
  }
  if (device < 0) return false;

  if (cuCtxCreate_(&context_, 0, device) != kCudaSuccess) {
    context_ = nullptr;
    return false;
  }
  // Creation made the context current on this (the network) thread. It is taken off again:
  // every later use pushes it around the call, and Close destroys it from the stopping thread,
  // which would leave this thread with a destroyed context current.
  PopContext();
  if (cuvidCtxLockCreate_(&ctx_lock_, context_) != kCudaSuccess) {
    ctx_lock_ = nullptr;
    return false;
  }

  CUVIDPARSERPARAMS params{};
  params.CodecType = parser_codec;
  params.pUserData = this;
  params.pfnSequenceCallback = &NvidiaDecoder::HandleSequence;
  params.pfnDecodePicture = &NvidiaDecoder::HandleDecode;
  // Pictures leave from the display callback: in display order, each with the timestamp of the
  // packet it came from. With no display delay the parser hands a picture on as soon as its
  // place in display order is known, so a stream without B-frames still yields each picture
  // within the call that completes it.
  params.pfnDisplayPicture = &NvidiaDecoder::HandleDisplay;
  params.pfnGetOperatingPoint = &NvidiaDecoder::HandleOperatingPoint;
  if (cuvidCreateVideoParser_(&parser_, &params) != kCudaSuccess) {
    parser_ = nullptr;
    return false;
  }
  if (codec == VideoCodecType::AV1) return true;

  // H.264 slices are all that Decode ever sees, so without both parameter sets no picture could
  // ever come: that is a failed open, not a silent one.
  if (config_in == nullptr) return false;
  const std::uint32_t sps_size = static_cast<std::uint32_t>(config_in->sps_size);
  const std::uint32_t pps_size = static_cast<std::uint32_t>(config_in->pps_size);
  if (config_in->sps == nullptr || sps_size == 0 || config_in->pps == nullptr || pps_size == 0) {
    return false;
  }
  const unsigned long flags = CUVID_PKT_TIMESTAMP | CUVID_PKT_ENDOFPICTURE;
  return ParsePacket(config_in->sps, sps_size, flags, 0) &&
         ParsePacket(config_in->pps, pps_size, flags, 0);
}

void NvidiaDecoder::Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) {
  if (callback != nullptr) callback->OnInputSubmitted();
  if (parser_ == nullptr || data == nullptr || size <= 0) return;
  // The parse result tells nothing the callbacks have not acted on already.
  ParsePacket(data, static_cast<std::size_t>(size), CUVID_PKT_TIMESTAMP,
              frame != nullptr ? frame->rtp_timestamp : 0u);
}

bool NvidiaDecoder::FeedParameterSet(const std::uint8_t* unit, std::int32_t size) {
  if (parser_ == nullptr || unit == nullptr || size <= 0) return false;
  // Flagged as the sets given at Init are: a whole unit that completes nothing by itself.
  return ParsePacket(unit, static_cast<std::size_t>(size),
                     CUVID_PKT_TIMESTAMP | CUVID_PKT_ENDOFPICTURE, 0);
}

bool NvidiaDecoder::ParsePacket(const std::uint8_t* data, std::size_t size, unsigned long flags,
                                std::uint32_t timestamp) {
  CUVIDSOURCEDATAPACKET packet{};
  packet.flags = flags;
  packet.payload_size = static_cast<unsigned long>(size);
  packet.payload = data;
  packet.timestamp = timestamp;
  return cuvidParseVideoData_(parser_, &packet) == kCudaSuccess;
}

bool NvidiaDecoder::PushContext() {
  return context_ != nullptr && cuCtxPushCurrent_(context_) == kCudaSuccess;
}

void NvidiaDecoder::PopContext() { cuCtxPopCurrent_(nullptr); }

int QUORIX_CUDAAPI NvidiaDecoder::HandleSequence(void* user, CUVIDEOFORMAT* format) {
  if (user == nullptr || format == nullptr) return 0;
  static_cast<NvidiaDecoder*>(user)->OnSequence(*format);
  return format->min_num_decode_surfaces;
}

int QUORIX_CUDAAPI NvidiaDecoder::HandleDecode(void* user, CUVIDPICPARAMS* picture) {
  if (user == nullptr || picture == nullptr) return 0;
  return static_cast<NvidiaDecoder*>(user)->OnDecodePicture(*picture);
}

int QUORIX_CUDAAPI NvidiaDecoder::HandleDisplay(void* user, CUVIDPARSERDISPINFO* info) {
  if (user == nullptr || info == nullptr) return 0;
  return static_cast<NvidiaDecoder*>(user)->OnDisplayPicture(*info);
}

int QUORIX_CUDAAPI NvidiaDecoder::HandleOperatingPoint(void* /*user*/, void* /*info*/) { return 1; }

void NvidiaDecoder::OnSequence(const CUVIDEOFORMAT& format) {
  if (has_format_ && SameDecoderFormat(format, last_format_)) return;

  // A format change: the decoder and the host buffer were made for the old format, and copies
  // sized for it would run past the buffer. Both go; the new format is judged afresh below and
  // either gets its own decoder (the buffer follows with the next picture) or none.
  if (decoder_ != nullptr || y_plane != nullptr) {
    const bool pushed = PushContext();
    ReleaseDecoderAndBuffer();
    if (pushed) PopContext();
  }
  has_format_ = true;
  last_format_ = format;

  CUVIDDECODECAPS caps{};
  caps.eCodecType = format.codec;
  caps.eChromaFormat = format.chroma_format;
  caps.nBitDepthMinus8 = format.bit_depth_luma_minus8;
  if (!PushContext()) return;
  const CUresult caps_result = cuvidGetDecoderCaps_(&caps);
  PopContext();
  if (caps_result != kCudaSuccess || caps.bIsSupported == 0) return;
  if (format.coded_width > caps.nMaxWidth || format.coded_height > caps.nMaxHeight) return;
  const unsigned long long macroblocks =
      static_cast<unsigned long long>(format.coded_width / 16) * (format.coded_height / 16);
  if (macroblocks > caps.nMaxMBCount) return;

  codec_type_ = format.codec;
  chroma_format_ = format.chroma_format;
  bit_depth_minus8_ = format.bit_depth_luma_minus8;
  const bool deep = format.bit_depth_luma_minus8 > 0;

  cudaVideoSurfaceFormat output = output_format_;
  switch (format.chroma_format) {
    case cudaVideoChromaFormat_420:
      output = deep ? cudaVideoSurfaceFormat_P016 : cudaVideoSurfaceFormat_NV12;
      break;
    case cudaVideoChromaFormat_444:
      output = deep ? cudaVideoSurfaceFormat_YUV444_16Bit : cudaVideoSurfaceFormat_YUV444;
      break;
    case cudaVideoChromaFormat_422:
      output = cudaVideoSurfaceFormat_NV12;
      break;
    case cudaVideoChromaFormat_Monochrome:
      break;
  }
  if (!OutputFormatAllowed(caps.nOutputFormatMask, output)) {
    for (cudaVideoSurfaceFormat candidate :
         {cudaVideoSurfaceFormat_NV12, cudaVideoSurfaceFormat_P016, cudaVideoSurfaceFormat_YUV444,
          cudaVideoSurfaceFormat_YUV444_16Bit}) {
      if (OutputFormatAllowed(caps.nOutputFormatMask, candidate)) {
        output = candidate;
        break;
      }
    }
  }
  output_format_ = output;
  // The presentation shows 8-bit NV12 and I420 only. A 16-bit or 4:4:4 surface would be handed
  // on as if it were NV12 (garbled, and read beyond the planes the consumer expects), so such a
  // stream gets no decoder and shows no video.
  if (output != cudaVideoSurfaceFormat_NV12) return;
  bytes_per_sample_ = 1;  // NV12 samples are bytes, whatever the stream's depth

  // The copy reads the display area out of the coded surface; one that does not lie inside it
  // (or is empty) would read outside the mapped frame.
  const auto& area = format.display_area;
  if (area.left < 0 || area.top < 0 || area.right <= area.left || area.bottom <= area.top ||
      static_cast<unsigned int>(area.right) > format.coded_width ||
      static_cast<unsigned int>(area.bottom) > format.coded_height) {
    return;
  }
  if (callback != nullptr) callback->SetPixelFormat(PixelFormat::NV12);

  CUVIDDECODECREATEINFO info{};
  info.ulWidth = format.coded_width;
  info.ulMaxWidth = format.coded_width;
  info.ulHeight = format.coded_height;
  info.ulMaxHeight = format.coded_height;
  info.ulNumDecodeSurfaces = format.min_num_decode_surfaces;
  info.CodecType = format.codec;
  info.ChromaFormat = format.chroma_format;
  info.bitDepthMinus8 = format.bit_depth_luma_minus8;
  info.ulCreationFlags = cudaVideoCreate_PreferCUVID;
  info.OutputFormat = output;
  info.DeinterlaceMode = format.progressive_sequence ? cudaVideoDeinterlaceMode_Weave
                                                     : cudaVideoDeinterlaceMode_Adaptive;
  info.ulTargetWidth = format.coded_width;
  info.ulTargetHeight = format.coded_height;
  info.ulNumOutputSurfaces = 1;
  info.vidLock = ctx_lock_;

  width_ = area.right - area.left;
  luma_height_ = area.bottom - area.top;
  display_left_ = area.left;
  display_top_ = area.top;
  if (callback != nullptr) {
    callback->SetWidth(width_);
    callback->SetHeight(luma_height_);
  }
  chroma_height_ = Nv12ChromaRows(luma_height_);
  chroma_planes_ = 1;
  surface_height_ = static_cast<std::int32_t>(format.coded_height);
  surface_width_ = static_cast<std::int32_t>(format.coded_width);
  decode_surfaces_ = format.min_num_decode_surfaces;

  if (!PushContext()) return;
  if (cuvidCreateDecoder_(&decoder_, &info) != kCudaSuccess) decoder_ = nullptr;
  // Popped whether or not creation worked: a context left pushed would stay current on this
  // thread after the parse returns.
  PopContext();
}

int NvidiaDecoder::OnDecodePicture(CUVIDPICPARAMS& picture) {
  if (decoder_ == nullptr) return 0;
  // The surface index selects a decoder surface; one the decoder does not have is refused
  // before it reaches the runtime.
  if (picture.CurrPicIdx < 0 || picture.CurrPicIdx >= decode_surfaces_) return 0;
  if (!PushContext()) return 0;
  cuvidDecodePicture_(decoder_, &picture);
  PopContext();
  return 1;
}

int NvidiaDecoder::OnDisplayPicture(const CUVIDPARSERDISPINFO& info) {
  if (decoder_ == nullptr) return 0;
  if (info.picture_index < 0 || info.picture_index >= decode_surfaces_) return 0;
  if (!PushContext()) return 0;
  // The parser carries the packet's timestamp to the picture; only its low 32 bits were ours.
  picture_timestamp = static_cast<std::uint32_t>(info.timestamp);
  OutputPicture(info.picture_index, info.progressive_frame != 0, info.top_field_first != 0);
  PopContext();
  return 1;
}

void NvidiaDecoder::OutputPicture(int picture_index, bool progressive, bool top_field_first) {
  // Runs inside the display callback with the context current.
  const int repeat_first_field = 0;
  CUVIDPROCPARAMS processing{};
  processing.progressive_frame = progressive ? 1 : 0;
  processing.second_field = repeat_first_field + 1;
  processing.top_field_first = top_field_first ? 1 : 0;
  processing.unpaired_field = repeat_first_field < 0 ? 1 : 0;
  processing.output_stream = stream_;

  unsigned long long frame = 0;
  unsigned int pitch = 0;  // bytes between rows of the mapped surface
  if (cuvidMapVideoFrame_(decoder_, picture_index, &frame, &pitch, &processing) != kCudaSuccess ||
      frame == 0) {
    return;  // nothing mapped, nothing to copy: no picture rather than a stale one
  }

  CUVIDGETDECODESTATUS status{};
  if (cuvidGetDecodeStatus_(decoder_, picture_index, &status) == kCudaSuccess &&
      (status.decodeStatus == cuvidDecodeStatus_Error ||
       status.decodeStatus == cuvidDecodeStatus_Error_Concealed)) {
    std::fputs("Decode Error occurred for picture\n", stdout);
    std::fflush(stdout);
  }

  // Both planes at the hand-off's pitch, Nv12Pitch(width): an odd width keeps its last chroma
  // pair, and the consumer reads exactly this pitch.
  const std::size_t row_bytes =
      static_cast<std::size_t>(Nv12Pitch(width_)) * static_cast<std::size_t>(bytes_per_sample_);
  const std::size_t left_bytes =
      static_cast<std::size_t>(display_left_) * static_cast<std::size_t>(bytes_per_sample_);
  const std::size_t chroma_left_bytes =
      static_cast<std::size_t>(display_left_ & ~1) * static_cast<std::size_t>(bytes_per_sample_);
  bool copied = left_bytes + row_bytes <= pitch && chroma_left_bytes + row_bytes <= pitch;

  const std::size_t needed =
      row_bytes * static_cast<std::size_t>(luma_height_ + chroma_height_ * chroma_planes_);
  if (copied && y_plane == nullptr) {
    void* buffer = nullptr;
    if (cuMemAllocHost_(&buffer, needed) == kCudaSuccess && buffer != nullptr) {
      y_plane = static_cast<std::uint8_t*>(buffer);
      host_bytes_ = needed;
    }
  }
  copied = copied && y_plane != nullptr && host_bytes_ == needed;
  if (copied) {
    uv_plane = y_plane + row_bytes * static_cast<std::size_t>(luma_height_);
    const CUdeviceptr chroma_surface =
        frame +
        static_cast<CUdeviceptr>(pitch) * static_cast<CUdeviceptr>(RoundUpToEven(surface_height_));

    CUDA_MEMCPY2D luma{};
    luma.srcXInBytes = left_bytes;
    luma.srcY = static_cast<std::size_t>(display_top_);
    luma.srcMemoryType = CU_MEMORYTYPE_DEVICE;
    luma.srcDevice = frame;
    luma.srcPitch = pitch;
    // Page-locked host memory is addressable by the device; it is named as both addresses.
    luma.dstMemoryType = CU_MEMORYTYPE_DEVICE;
    luma.dstHost = y_plane;
    luma.dstDevice = reinterpret_cast<CUdeviceptr>(y_plane);
    luma.dstPitch = row_bytes;
    luma.WidthInBytes = row_bytes;
    luma.Height = static_cast<std::size_t>(luma_height_);

    CUDA_MEMCPY2D chroma = luma;
    chroma.srcXInBytes = chroma_left_bytes;
    chroma.srcY = static_cast<std::size_t>(display_top_ / 2);
    chroma.srcDevice = chroma_surface;
    chroma.dstHost = uv_plane;
    chroma.dstDevice = reinterpret_cast<CUdeviceptr>(uv_plane);
    chroma.Height = static_cast<std::size_t>(chroma_height_);

    copied = cuMemcpy2DAsync_(&luma, stream_) == kCudaSuccess &&
             cuMemcpy2DAsync_(&chroma, stream_) == kCudaSuccess;
    copied = cuStreamSynchronize_(stream_) == kCudaSuccess && copied;
  }
  cuvidUnmapVideoFrame_(decoder_, frame);
  if (copied && callback != nullptr) callback->OnPictureReady();
}

void NvidiaDecoder::ReleaseDecoderAndBuffer() {
  if (decoder_ != nullptr) {
    cuvidDestroyDecoder_(decoder_);
    decoder_ = nullptr;
  }
  if (y_plane != nullptr) {
    cuMemFreeHost_(y_plane);
    y_plane = nullptr;
  }
  uv_plane = nullptr;
  host_bytes_ = 0;
  decode_surfaces_ = 0;
}

void NvidiaDecoder::Close() {
  if (parser_ != nullptr) {
    cuvidDestroyVideoParser_(parser_);
    parser_ = nullptr;
  }
  const bool pushed = PushContext();
  ReleaseDecoderAndBuffer();
  if (pushed) PopContext();
  if (ctx_lock_ != nullptr) {
    cuvidCtxLockDestroy_(ctx_lock_);
    ctx_lock_ = nullptr;
  }
  if (context_ != nullptr) {
    cuCtxDestroy_(context_);
    context_ = nullptr;
  }
  has_format_ = false;
  last_format_ = {};
  width_ = luma_height_ = chroma_height_ = chroma_planes_ = 0;
  surface_height_ = surface_width_ = display_left_ = display_top_ = 0;
}

}  // namespace quorix::video
