// Our own declarations of the few CUDA driver, CUDA runtime and NVDEC (nvcuvid) types, constants
// and entry points the NVIDIA back-end and its enumeration call. Written from the public API
// documentation; only what we use is named, the rest of each record is explicit padding so that
// the layouts match the runtimes' ABI on 64-bit Windows and Linux.
//
// The runtimes are loaded at run time by file name (kNvidia*Library below); nothing here links
// against them. All calls return a status where 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define QUORIX_CUDAAPI __stdcall
#else
#define QUORIX_CUDAAPI
#endif

namespace quorix::video::nvdec {

// File names of the runtimes. Windows: the driver's nvcuda.dll and nvcuvid.dll, and the CUDA 12
// runtime cudart64_12.dll (the first runtime generation that exports cudaGetDeviceProperties_v2).
// Linux: the driver's sonames and the CUDA 12 runtime soname.
#if defined(_WIN32)
inline constexpr const char* kCudaDriverLibrary = "nvcuda.dll";
inline constexpr const char* kNvcuvidLibrary = "nvcuvid.dll";
inline constexpr const char* kCudaRuntimeLibrary = "cudart64_12.dll";
#else
inline constexpr const char* kCudaDriverLibrary = "libcuda.so.1";
inline constexpr const char* kNvcuvidLibrary = "libnvcuvid.so.1";
inline constexpr const char* kCudaRuntimeLibrary = "libcudart.so.12";
#endif

// ---- CUDA driver --------------------------------------------------------------------------

using CUresult = int;  // 0 = CUDA_SUCCESS
using CUdevice = int;  // device ordinal
using CUcontext = struct CUctx_st*;
using CUstream = struct CUstream_st*;
using CUdeviceptr = unsigned long long;  // device address (64-bit builds)

inline constexpr CUresult kCudaSuccess = 0;

enum CUmemorytype : int {
  CU_MEMORYTYPE_HOST = 1,
  CU_MEMORYTYPE_DEVICE = 2,
  CU_MEMORYTYPE_ARRAY = 3,
  CU_MEMORYTYPE_UNIFIED = 4,
};

// A 2-D copy; pitches and x offsets in bytes, heights in rows.
struct CUDA_MEMCPY2D {
  std::size_t srcXInBytes;
  std::size_t srcY;
  CUmemorytype srcMemoryType;
  const void* srcHost;
  CUdeviceptr srcDevice;
  void* srcArray;
  std::size_t srcPitch;
  std::size_t dstXInBytes;
  std::size_t dstY;
  CUmemorytype dstMemoryType;
  void* dstHost;
  CUdeviceptr dstDevice;
  void* dstArray;
  std::size_t dstPitch;
  std::size_t WidthInBytes;
  std::size_t Height;
};
static_assert(sizeof(CUDA_MEMCPY2D) == 128);

using PFN_cuInit = CUresult(QUORIX_CUDAAPI*)(unsigned int flags);
using PFN_cuCtxCreate_v2 = CUresult(QUORIX_CUDAAPI*)(CUcontext* context, unsigned int flags,
                                                     CUdevice device);
using PFN_cuCtxDestroy_v2 = CUresult(QUORIX_CUDAAPI*)(CUcontext context);
using PFN_cuCtxPushCurrent_v2 = CUresult(QUORIX_CUDAAPI*)(CUcontext context);
using PFN_cuCtxPopCurrent_v2 = CUresult(QUORIX_CUDAAPI*)(CUcontext* context);
using PFN_cuMemAllocHost_v2 = CUresult(QUORIX_CUDAAPI*)(void** pointer, std::size_t bytes);
using PFN_cuMemFreeHost = CUresult(QUORIX_CUDAAPI*)(void* pointer);
using PFN_cuMemcpy2DAsync_v2 = CUresult(QUORIX_CUDAAPI*)(const CUDA_MEMCPY2D* copy,
                                                         CUstream stream);
using PFN_cuStreamSynchronize = CUresult(QUORIX_CUDAAPI*)(CUstream stream);

// ---- CUDA runtime -------------------------------------------------------------------------

using cudaError_t = int;  // 0 = cudaSuccess

// The runtime's device description. Only the name, the UUID and the compute capability are
// read; the runtime writes the whole record, so it is declared larger than any runtime's
// (trailing bytes stay untouched).
struct cudaDeviceProp {
  char name[256];             // UTF-8, zero-terminated
  unsigned char uuid[16];     // the device UUID
  unsigned char other_a[88];  // luid, node mask, memory sizes, limits, clock rate ...
  int major;                  // compute capability; 0 for no usable device
  int minor;
  unsigned char other_b[3712];  // the rest of the record, never read
};
static_assert(offsetof(cudaDeviceProp, uuid) == 256);
static_assert(offsetof(cudaDeviceProp, major) == 360);
static_assert(sizeof(cudaDeviceProp) == 4080);

using PFN_cudaGetDeviceCount = cudaError_t(QUORIX_CUDAAPI*)(int* count);
using PFN_cudaGetDeviceProperties_v2 = cudaError_t(QUORIX_CUDAAPI*)(cudaDeviceProp* properties,
                                                                    int device);

// ---- NVDEC --------------------------------------------------------------------------------

using CUvideoctxlock = struct CUvideoctxlock_st*;
using CUvideoparser = void*;
using CUvideodecoder = void*;
using CUvideotimestamp = long long;

enum cudaVideoCodec : int {
  cudaVideoCodec_H264 = 4,
  cudaVideoCodec_AV1 = 11,
  cudaVideoCodec_NumCodecs = 12,
};

enum cudaVideoChromaFormat : int {
  cudaVideoChromaFormat_Monochrome = 0,
  cudaVideoChromaFormat_420 = 1,
  cudaVideoChromaFormat_422 = 2,
  cudaVideoChromaFormat_444 = 3,
};

enum cudaVideoSurfaceFormat : int {
  cudaVideoSurfaceFormat_NV12 = 0,
  cudaVideoSurfaceFormat_P016 = 1,
  cudaVideoSurfaceFormat_YUV444 = 2,
  cudaVideoSurfaceFormat_YUV444_16Bit = 3,
};

enum cudaVideoDeinterlaceMode : int {
  cudaVideoDeinterlaceMode_Weave = 0,
  cudaVideoDeinterlaceMode_Bob = 1,
  cudaVideoDeinterlaceMode_Adaptive = 2,
};

inline constexpr unsigned long cudaVideoCreate_PreferCUVID = 4;

enum cuvidDecodeStatus : int {
  cuvidDecodeStatus_Invalid = 0,
  cuvidDecodeStatus_InProgress = 1,
  cuvidDecodeStatus_Success = 2,
  cuvidDecodeStatus_Error = 8,
  cuvidDecodeStatus_Error_Concealed = 9,
};

// Packet flags of CUVIDSOURCEDATAPACKET.
inline constexpr unsigned long CUVID_PKT_ENDOFSTREAM = 0x01;
inline constexpr unsigned long CUVID_PKT_TIMESTAMP = 0x02;
inline constexpr unsigned long CUVID_PKT_DISCONTINUITY = 0x04;
inline constexpr unsigned long CUVID_PKT_ENDOFPICTURE = 0x08;

// Decoder capabilities: the first three members are the question, the rest the answer.
struct CUVIDDECODECAPS {
  cudaVideoCodec eCodecType;
  cudaVideoChromaFormat eChromaFormat;
  unsigned int nBitDepthMinus8;
  unsigned int reserved1[3];
  unsigned char bIsSupported;
  unsigned char nNumNVDECs;
  unsigned short nOutputFormatMask;  // bit n set: cudaVideoSurfaceFormat n can be output
  unsigned int nMaxWidth;            // pixels
  unsigned int nMaxHeight;           // pixels
  unsigned int nMaxMBCount;          // 16x16 macroblocks per picture
  unsigned short nMinWidth;
  unsigned short nMinHeight;
  unsigned char reserved2[4];
  unsigned int reserved3[10];
};
static_assert(sizeof(CUVIDDECODECAPS) == 88);

// The stream's format as the parser reports it to the sequence callback.
struct CUVIDEOFORMAT {
  cudaVideoCodec codec;
  struct {
    unsigned int numerator;
    unsigned int denominator;
  } frame_rate;
  unsigned char progressive_sequence;
  unsigned char bit_depth_luma_minus8;
  unsigned char bit_depth_chroma_minus8;
  unsigned char min_num_decode_surfaces;
  unsigned int coded_width;   // pixels of the decoded surface
  unsigned int coded_height;  // rows of the decoded surface
  struct {
    int left;
    int top;
    int right;
    int bottom;
  } display_area;  // the shown part of the surface, pixels
  cudaVideoChromaFormat chroma_format;
  unsigned int bitrate;
  struct {
    int x;
    int y;
  } display_aspect_ratio;
  unsigned char video_signal_description[4];
  unsigned int seqhdr_data_length;
};
static_assert(sizeof(CUVIDEOFORMAT) == 64);

// Picture parameters handed to the decode callback. Only the leading fields are read; the codec
// specific part is opaque.
struct CUVIDPICPARAMS {
  int PicWidthInMbs;
  int FrameHeightInMbs;
  int CurrPicIdx;  // decode surface index
  int field_pic_flag;
  int bottom_field_flag;
  int second_field;
  unsigned int nBitstreamDataLen;
  const unsigned char* pBitstreamData;
  unsigned int nNumSlices;
  const unsigned int* pSliceDataOffsets;
  int ref_pic_flag;
  int intra_pic_flag;
  unsigned int Reserved[30];
  alignas(8) unsigned int CodecSpecific[1024];
};
static_assert(offsetof(CUVIDPICPARAMS, CodecSpecific) == 184);
static_assert(sizeof(CUVIDPICPARAMS) == 4280);

// A picture the parser displays (its display queue, in display order), with the timestamp of the
// packet that brought it.
struct CUVIDPARSERDISPINFO {
  int picture_index;
  int progressive_frame;
  int top_field_first;
  int repeat_first_field;
  CUvideotimestamp timestamp;
};

// Post-processing of a mapped picture. An input record: declared larger than the runtimes read.
struct CUVIDPROCPARAMS {
  int progressive_frame;
  int second_field;
  int top_field_first;
  int unpaired_field;
  unsigned int reserved_flags;
  unsigned int reserved_zero;
  unsigned long long raw_input_dptr;
  unsigned int raw_input_pitch;
  unsigned int raw_input_format;
  unsigned long long raw_output_dptr;
  unsigned int raw_output_pitch;
  unsigned int Reserved1;
  CUstream output_stream;
  unsigned int Reserved[48];
  void* Reserved2[3];
};
static_assert(offsetof(CUVIDPROCPARAMS, output_stream) == 56);

struct CUVIDGETDECODESTATUS {
  cuvidDecodeStatus decodeStatus;
  unsigned int reserved[31];
  void* pReserved[8];
};
static_assert(sizeof(CUVIDGETDECODESTATUS) == 192);

// `unsigned long` is the runtimes' own choice: 4 bytes on Windows, 8 on Linux.
struct CUVIDDECODECREATEINFO {
  unsigned long ulWidth;   // coded width, pixels
  unsigned long ulHeight;  // coded height, rows
  unsigned long ulNumDecodeSurfaces;
  cudaVideoCodec CodecType;
  cudaVideoChromaFormat ChromaFormat;
  unsigned long ulCreationFlags;
  unsigned long bitDepthMinus8;
  unsigned long ulIntraDecodeOnly;
  unsigned long ulMaxWidth;
  unsigned long ulMaxHeight;
  unsigned long Reserved1;
  struct {
    short left;
    short top;
    short right;
    short bottom;
  } display_area;
  cudaVideoSurfaceFormat OutputFormat;
  cudaVideoDeinterlaceMode DeinterlaceMode;
  unsigned long ulTargetWidth;
  unsigned long ulTargetHeight;
  unsigned long ulNumOutputSurfaces;
  CUvideoctxlock vidLock;
  struct {
    short left;
    short top;
    short right;
    short bottom;
  } target_rect;
  unsigned long enableHistogram;
  unsigned long Reserved2[4];
};

struct CUVIDSOURCEDATAPACKET {
  unsigned long flags;         // CUVID_PKT_*
  unsigned long payload_size;  // bytes
  const unsigned char* payload;
  CUvideotimestamp timestamp;
};

// Parser callbacks; they run synchronously inside cuvidParseVideoData on its caller's thread.
// The sequence callback returns the number of decode surfaces to use (0 refuses the stream); the
// decode and display callbacks return 0 to report a failure.
using PFNVIDSEQUENCECALLBACK = int(QUORIX_CUDAAPI*)(void* user, CUVIDEOFORMAT* format);
using PFNVIDDECODECALLBACK = int(QUORIX_CUDAAPI*)(void* user, CUVIDPICPARAMS* picture);
using PFNVIDDISPLAYCALLBACK = int(QUORIX_CUDAAPI*)(void* user, CUVIDPARSERDISPINFO* info);
using PFNVIDOPPOINTCALLBACK = int(QUORIX_CUDAAPI*)(void* user, void* operating_point_info);

struct CUVIDPARSERPARAMS {
  cudaVideoCodec CodecType;
  unsigned int ulMaxNumDecodeSurfaces;
  unsigned int ulClockRate;
  unsigned int ulErrorThreshold;
  unsigned int ulMaxDisplayDelay;
  unsigned int bAnnexb_and_reserved;  // bit 0: Annex B; the rest reserved
  unsigned int uReserved1[4];
  void* pUserData;
  PFNVIDSEQUENCECALLBACK pfnSequenceCallback;
  PFNVIDDECODECALLBACK pfnDecodePicture;
  PFNVIDDISPLAYCALLBACK pfnDisplayPicture;
  PFNVIDOPPOINTCALLBACK pfnGetOperatingPoint;
  void* pfnGetSEIMsg;
  void* pvReserved2[5];
  void* pExtVideoInfo;
};
static_assert(offsetof(CUVIDPARSERPARAMS, pUserData) == 40);
static_assert(sizeof(CUVIDPARSERPARAMS) == 136);

using PFN_cuvidCtxLockCreate = CUresult(QUORIX_CUDAAPI*)(CUvideoctxlock* lock, CUcontext context);
using PFN_cuvidCtxLockDestroy = CUresult(QUORIX_CUDAAPI*)(CUvideoctxlock lock);
using PFN_cuvidCreateVideoParser = CUresult(QUORIX_CUDAAPI*)(CUvideoparser* parser,
                                                             CUVIDPARSERPARAMS* params);
using PFN_cuvidDestroyVideoParser = CUresult(QUORIX_CUDAAPI*)(CUvideoparser parser);
using PFN_cuvidCreateDecoder = CUresult(QUORIX_CUDAAPI*)(CUvideodecoder* decoder,
                                                         CUVIDDECODECREATEINFO* info);
using PFN_cuvidDestroyDecoder = CUresult(QUORIX_CUDAAPI*)(CUvideodecoder decoder);
using PFN_cuvidParseVideoData = CUresult(QUORIX_CUDAAPI*)(CUvideoparser parser,
                                                          CUVIDSOURCEDATAPACKET* packet);
using PFN_cuvidGetDecoderCaps = CUresult(QUORIX_CUDAAPI*)(CUVIDDECODECAPS* caps);
using PFN_cuvidDecodePicture = CUresult(QUORIX_CUDAAPI*)(CUvideodecoder decoder,
                                                         CUVIDPICPARAMS* picture);
using PFN_cuvidMapVideoFrame64 = CUresult(QUORIX_CUDAAPI*)(CUvideodecoder decoder, int picture,
                                                           unsigned long long* device_pointer,
                                                           unsigned int* pitch,
                                                           CUVIDPROCPARAMS* params);
using PFN_cuvidUnmapVideoFrame64 = CUresult(QUORIX_CUDAAPI*)(CUvideodecoder decoder,
                                                             unsigned long long device_pointer);
using PFN_cuvidGetDecodeStatus = CUresult(QUORIX_CUDAAPI*)(CUvideodecoder decoder, int picture,
                                                           CUVIDGETDECODESTATUS* status);

}  // namespace quorix::video::nvdec
