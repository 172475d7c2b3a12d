// H.264 and AV1 on NVIDIA GPUs with NVDEC: the parser and decoder of the nvcuvid runtime under a
// CUDA context of the driver, every picture copied into one page-locked host buffer as NV12 at
// row pitch Nv12Pitch(width). The CUDA runtime serves only to find the device whose UUID equals
// the first 16 bytes of gpu_id.
//
// Libraries: the driver, nvcuvid and the CUDA runtime are loaded by file name and their entry
// points resolved in the constructor (nvdec_api.h names the files); they are freed by the
// destructor. Any of them missing leaves the back-end unusable: Init returns false.
//
// Threads: Init on the network thread creates the context; no thread keeps it current: Init,
// Decode (presentation thread) and Close push it only around the calls that need it. The parser
// callbacks run inside cuvidParseVideoData on the calling thread. Close and destruction on the
// stopping thread, after the presentation thread has been joined.
//
// What this back-end refuses, silently (no decoder, so no pictures): a stream the GPU's caps do
// not support or whose coded size exceeds its maxima; an output other than 8-bit NV12 (P016 and
// 4:4:4 cannot be shown by the presentation); a display area outside the coded surface. A format
// change mid-stream destroys the previous decoder and host buffer and starts over with the new
// format, or refuses it by the same rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/dynamic_library.h"
#include "video/decode/decoder_impl.h"
#include "video/decode/nvdec/nvdec_api.h"

namespace quorix::video {

class NvidiaDecoder final : public DecoderImpl {
 public:
  // Loads the runtimes and resolves every entry point; `loaded` tells whether all were found.
  NvidiaDecoder();
  ~NvidiaDecoder() override;
  NvidiaDecoder(const NvidiaDecoder&) = delete;
  NvidiaDecoder& operator=(const NvidiaDecoder&) = delete;

  // Finds the device by UUID, creates context, lock and parser; for H.264 parses the SPS and PPS
  // of `config`. False on any failure (Close then releases what was made).
  bool Init(DecoderCallback* callback, const CodecConfig* config) override;

  // One access unit into the parser, with the unit's timestamp; a picture the parser displays
  // during the call is copied out inside it and carries the timestamp of its own unit.
  void Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) override;

  // An in-band SPS or PPS goes to the parser, which reads parameter sets wherever they come: a
  // renumbered set costs nothing, and a new sequence format reaches the sequence callback, which
  // makes the decoder for it. false only without a parser (not opened, or closed).
  bool FeedParameterSet(const std::uint8_t* unit, std::int32_t size) override;

  // Parser, decoder, host buffer, lock, context; each handle cleared after release. Safe twice.
  void Close() override;

  bool loaded = false;  // every entry point of the three libraries was resolved

 private:
  // Parser callbacks (user = this back-end).
  static int QUORIX_CUDAAPI HandleSequence(void* user, nvdec::CUVIDEOFORMAT* format);
  static int QUORIX_CUDAAPI HandleDecode(void* user, nvdec::CUVIDPICPARAMS* picture);
  static int QUORIX_CUDAAPI HandleDisplay(void* user, nvdec::CUVIDPARSERDISPINFO* info);
  static int QUORIX_CUDAAPI HandleOperatingPoint(void* user, void* info);

  // The sequence callback's work. Returns nothing: the callback always answers the stream's
  // min_num_decode_surfaces.
  void OnSequence(const nvdec::CUVIDEOFORMAT& format);
  int OnDecodePicture(nvdec::CUVIDPICPARAMS& picture);
  int OnDisplayPicture(const nvdec::CUVIDPARSERDISPINFO& info);
  // Maps the decoded surface, copies it into the host buffer and hands the picture on.
  void OutputPicture(int picture_index, bool progressive, bool top_field_first);
  // Destroys the decoder and frees the host buffer (format change or Close). The context must
  // be current on the calling thread.
  void ReleaseDecoderAndBuffer();
  // `timestamp`: 90 kHz RTP, handed back with the picture by the display callback.
  bool ParsePacket(const std::uint8_t* data, std::size_t size, unsigned long flags,
                   std::uint32_t timestamp);
  bool PushContext();
  void PopContext();

  // Decoder state, touched only by the thread that runs Init, Decode or Close (never two at
  // once). Sizes in pixels/rows unless said otherwise.
  nvdec::CUvideoctxlock ctx_lock_ = nullptr;
  nvdec::CUvideoparser parser_ = nullptr;
  nvdec::CUvideodecoder decoder_ = nullptr;
  nvdec::CUcontext context_ = nullptr;
  nvdec::CUstream stream_ = nullptr;  // stays null: the default stream
  std::int32_t width_ = 0;            // display width
  std::int32_t luma_height_ = 0;      // display height
  std::int32_t chroma_height_ = 0;    // rows of the chroma plane
  std::int32_t chroma_planes_ = 0;    // 1 for NV12
  std::int32_t surface_height_ = 0;   // coded height
  std::int32_t surface_width_ = 0;    // coded width
  std::int32_t display_left_ = 0;     // display area origin inside the coded surface
  std::int32_t display_top_ = 0;
  nvdec::cudaVideoCodec codec_type_ = nvdec::cudaVideoCodec_NumCodecs;
  nvdec::cudaVideoChromaFormat chroma_format_ = nvdec::cudaVideoChromaFormat_420;
  nvdec::cudaVideoSurfaceFormat output_format_ = nvdec::cudaVideoSurfaceFormat_NV12;
  std::int32_t bit_depth_minus8_ = 0;
  std::int32_t bytes_per_sample_ = 1;   // of the output surface
  std::int32_t decode_surfaces_ = 0;    // surfaces of the current decoder
  bool has_format_ = false;             // a sequence callback accepted or refused a format
  nvdec::CUVIDEOFORMAT last_format_{};  // the format of the last sequence callback
  std::size_t host_bytes_ = 0;          // size of the host buffer at y_plane, 0 when none

  // Runtimes (owned; freed by the destructor after Close) and their entry points.
  std::unique_ptr<platform::DynamicLibrary> driver_library_;
  std::unique_ptr<platform::DynamicLibrary> nvcuvid_library_;
  std::unique_ptr<platform::DynamicLibrary> runtime_library_;
  nvdec::PFN_cuInit cuInit_ = nullptr;
  nvdec::PFN_cuCtxCreate_v2 cuCtxCreate_ = nullptr;
  nvdec::PFN_cuCtxDestroy_v2 cuCtxDestroy_ = nullptr;
  nvdec::PFN_cuCtxPushCurrent_v2 cuCtxPushCurrent_ = nullptr;
  nvdec::PFN_cuCtxPopCurrent_v2 cuCtxPopCurrent_ = nullptr;
  nvdec::PFN_cuMemAllocHost_v2 cuMemAllocHost_ = nullptr;
  nvdec::PFN_cuMemFreeHost cuMemFreeHost_ = nullptr;
  nvdec::PFN_cuMemcpy2DAsync_v2 cuMemcpy2DAsync_ = nullptr;
  nvdec::PFN_cuStreamSynchronize cuStreamSynchronize_ = nullptr;
  nvdec::PFN_cuvidCtxLockCreate cuvidCtxLockCreate_ = nullptr;
  nvdec::PFN_cuvidCtxLockDestroy cuvidCtxLockDestroy_ = nullptr;
  nvdec::PFN_cuvidCreateVideoParser cuvidCreateVideoParser_ = nullptr;
  nvdec::PFN_cuvidDestroyVideoParser cuvidDestroyVideoParser_ = nullptr;
  nvdec::PFN_cuvidCreateDecoder cuvidCreateDecoder_ = nullptr;
  nvdec::PFN_cuvidDestroyDecoder cuvidDestroyDecoder_ = nullptr;
  nvdec::PFN_cuvidParseVideoData cuvidParseVideoData_ = nullptr;
  nvdec::PFN_cuvidGetDecoderCaps cuvidGetDecoderCaps_ = nullptr;
  nvdec::PFN_cuvidDecodePicture cuvidDecodePicture_ = nullptr;
  nvdec::PFN_cuvidMapVideoFrame64 cuvidMapVideoFrame_ = nullptr;
  nvdec::PFN_cuvidUnmapVideoFrame64 cuvidUnmapVideoFrame_ = nullptr;
  nvdec::PFN_cuvidGetDecodeStatus cuvidGetDecodeStatus_ = nullptr;
  nvdec::PFN_cudaGetDeviceCount cudaGetDeviceCount_ = nullptr;
  nvdec::PFN_cudaGetDeviceProperties_v2 cudaGetDeviceProperties_ = nullptr;
};

}  // namespace quorix::video
