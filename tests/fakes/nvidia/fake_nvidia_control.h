// Test control of the fake NVIDIA runtimes. The fake CUDA driver, NVDEC (nvcuvid) and CUDA
// runtime libraries are thin export shims over one shared core library, which holds the scripted
// machine (devices, caps, failure switches) and records what the product did with it. A test
// links the core directly and scripts it through these functions; the product reaches the same
// core through the shims it loads by file name.
//
// Threads: every function may be called from any thread; the core serialises on one recursive
// lock (parser callbacks re-enter the core on the calling thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#define QUORIX_FAKE_NVIDIA_API __declspec(dllexport)
#else
#define QUORIX_FAKE_NVIDIA_API __attribute__((visibility("default")))
#endif

namespace quorix::fake_nvidia {

// One scripted CUDA device.
struct Device {
  std::uint8_t uuid[16] = {};
  std::string name;  // UTF-8, as the runtime reports it
  int major = 8;     // compute capability; 0 makes the device unusable
  bool h264 = true;  // NVDEC decodes 8-bit 4:2:0 H.264
  bool av1 = true;   // NVDEC decodes 8-bit 4:2:0 AV1
  // Answered for every supported codec: deeper or other chroma formats than these are
  // unsupported.
  std::uint32_t chroma_mask = 1u << 1;  // bit per cudaVideoChromaFormat (default: 4:2:0)
  std::uint32_t depth_mask = 1u << 0;   // bit per bit depth minus 8 (default: 8-bit)
  std::uint16_t output_mask = 1u << 0;  // bit per cudaVideoSurfaceFormat (default: NV12)
  std::uint32_t max_width = 4096;       // pixels
  std::uint32_t max_height = 4096;      // rows
  std::uint32_t max_mb_count = 65536;   // 16x16 macroblocks
};

// Calls that can be made to fail.
enum class Failure : int {
  Init,           // cuInit
  DeviceCount,    // cudaGetDeviceCount
  ContextCreate,  // cuCtxCreate_v2
  LockCreate,     // cuvidCtxLockCreate
  ParserCreate,   // cuvidCreateVideoParser
  DecoderCreate,  // cuvidCreateDecoder
  HostAlloc,      // cuMemAllocHost_v2
  Map,            // cuvidMapVideoFrame64
  Count,
};

// What the fakes saw. "alive" counts are objects made and not yet released.
struct Counters {
  int driver_loaded = 0;  // shim libraries currently loaded
  int nvcuvid_loaded = 0;
  int runtime_loaded = 0;
  int contexts_alive = 0;
  int locks_alive = 0;
  int parsers_alive = 0;
  int parsers_created = 0;  // one per opening of a back-end
  int decoders_alive = 0;
  int decoder_create_calls = 0;  // cuvidCreateDecoder calls, successful or not
  int decoders_created = 0;
  int host_blocks_alive = 0;
  int mappings_alive = 0;
  int last_context_device = -1;  // device ordinal of the last context created
  int sequence_callbacks = 0;
  int decode_callbacks = 0;
  int decode_callbacks_refused = 0;  // the callback returned 0
  int pictures_decoded = 0;          // cuvidDecodePicture calls that wrote a surface
  int maps = 0;
  int caps_queries = 0;
  // Faults in the product's use of the runtimes; a correct back-end leaves all at 0.
  int out_of_bounds_copies = 0;     // a 2-D copy reaching outside its source or destination
  int calls_without_context = 0;    // a call needing a current context made without one
  int bad_handles = 0;              // an unknown or already released handle
  int surface_size_mismatches = 0;  // a picture decoded into a decoder made for another size
};

// The last CUVIDDECODECREATEINFO fields that matter, as the fake decoder received them.
struct CreateInfo {
  unsigned long width = 0, height = 0, max_width = 0, max_height = 0;
  unsigned long target_width = 0, target_height = 0;
  unsigned long decode_surfaces = 0, output_surfaces = 0, creation_flags = 0;
  int codec = -1, chroma_format = -1, output_format = -1, deinterlace = -1;
  unsigned long bit_depth_minus8 = 0;
  bool lock_given = false;
};

// The last CUVIDPARSERPARAMS, as the fake parser received them.
struct ParserInfo {
  int codec = -1;
  unsigned int max_decode_surfaces = 0, clock_rate = 0, error_threshold = 0, display_delay = 0;
  bool display_callback = false;
  int operating_point = 0;  // what the operating-point callback answered (0: not asked/none)
  std::vector<unsigned long> packet_flags;  // flags of every packet parsed, in order
};

// Back to an empty machine: no devices, no failures, default options, counters at 0 (the
// loaded-library counts are kept: they follow the shims' real loading).
QUORIX_FAKE_NVIDIA_API void Reset();
QUORIX_FAKE_NVIDIA_API void AddDevice(const Device& device);
QUORIX_FAKE_NVIDIA_API void SetFailure(Failure which, bool on);
// The call succeeds `successes` times from now on and fails ever after (a device that goes bad
// mid-stream); a negative count turns this off. SetFailure(which, true) still fails at once.
QUORIX_FAKE_NVIDIA_API void SetFailureAfter(Failure which, int successes);
// Status cuvidGetDecodeStatus reports for the n-th decoded picture (0-based, counted over the
// whole run); unlisted pictures report success (2).
QUORIX_FAKE_NVIDIA_API void SetDecodeStatus(int picture, int status);
// Overrides the chroma format and bit depth the parser reports in the sequence format (-1 keeps
// the stream's 4:2:0 8-bit). The pictures stay 8-bit 4:2:0.
QUORIX_FAKE_NVIDIA_API void OverrideFormat(int chroma_format, int bit_depth_minus8);
// Delivers every picture as two field decode callbacks (first and second field of a frame).
QUORIX_FAKE_NVIDIA_API void SetFieldPictures(bool on);
// Display area origin the parser reports (pixels; the picture is decoded there inside a coded
// surface grown to hold it). Default 0, 0.
QUORIX_FAKE_NVIDIA_API void SetDisplayOffset(int left, int top);
// Width reported for the display area instead of the decoded picture's (0: the picture's). Lets
// a test see an odd display width over an even coded picture.
QUORIX_FAKE_NVIDIA_API void SetDisplayWidth(int width);
// Likewise the display area's height (0: the picture's).
QUORIX_FAKE_NVIDIA_API void SetDisplayHeight(int height);

QUORIX_FAKE_NVIDIA_API Counters GetCounters();
QUORIX_FAKE_NVIDIA_API CreateInfo LastCreateInfo();
QUORIX_FAKE_NVIDIA_API ParserInfo LastParserInfo();
// Contexts on the calling thread's context stack.
QUORIX_FAKE_NVIDIA_API int ContextDepthOnThisThread();

// Surface bytes the fake fills outside the decoded picture, so reads beyond it show.
inline constexpr std::uint8_t kSurfaceFill = 0x5A;

}  // namespace quorix::fake_nvidia
