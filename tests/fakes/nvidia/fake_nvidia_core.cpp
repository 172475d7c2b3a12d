// One scripted NVIDIA machine behind the fake driver, NVDEC and runtime shims. The parser decodes
// H.264 for real with OpenH264 and hands the pictures through the sequence, decode and display
// callbacks synchronously, inside cuvidParseVideoData, as NVDEC does; the decoder surfaces are
// host memory laid out as NVDEC lays out NV12 (luma rows at a pitch, the interleaved chroma rows
// after an even number of luma rows). Every handle, context and copy is checked, and each misuse
// is counted, so a test sees a back-end's faults rather than a crash.
#include "fake_nvidia_core.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace quorix::fake_nvidia {

namespace {

constexpr CUresult kError = 1;  // any failure
constexpr CUresult kInvalidContext = 201;
constexpr cudaError_t kInvalidDevice = 101;
constexpr unsigned int kPitchAlignment = 256;  // bytes, like the hardware's surface pitch

struct Context {
  int device = 0;
};

// Holds no mutex and blocks nothing. The handle exists so that its creation, its destruction and
// its use in CuvidCreateDecoder can be checked against State::locks.
struct Lock {
  Context* context = nullptr;
};

struct Picture {  // one decoded picture, packed I420
  int width = 0;
  int height = 0;
  long long timestamp = 0;  // of the packet that brought it, as the parser keeps it
  // Tightly packed, with no stride: y holds width * height bytes, and u and v hold ((width + 1) /
  // 2) * ((height + 1) / 2) bytes each. CuvidDecodePicture indexes the rows on that basis.
  std::vector<std::uint8_t> y, u, v;
};

struct Decoder {
  Context* context = nullptr;
  unsigned int coded_width = 0;
  unsigned int coded_height = 0;
  unsigned int pitch = 0;
  int surfaces = 0;
  std::size_t surface_bytes = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> memory;  // one block per decode surface
  // Starts as Invalid, is set when CuvidDecodePicture writes the surface, and is read back by
  // CuvidGetDecodeStatus.
  std::vector<int> status;                              // decode status per surface
  // One flag for the whole decoder, not one per surface, so only one picture can be mapped at a
  // time whatever its index.
  bool mapped = false;
};

struct Parser {
  // A copy of the caller's structure, so the callbacks and pUserData stay usable after
  // CuvidCreateVideoParser has returned.
  CUVIDPARSERPARAMS params{};
  // Null for an AV1 parser, which accepts packets but never produces a picture.
  ISVCDecoder* h264 = nullptr;
  bool announced = false;
  bool sequence_header_seen = false;  // an SPS arrived since the last announcement
  // The format last passed to the sequence callback. DeliverPicture compares each new picture
  // against it to decide whether to announce again.
  CUVIDEOFORMAT format{};
  // The count the sequence callback returned, capped at 32. next_surface cycles through 0 to
  // surfaces - 1.
  int surfaces = 0;
  int next_surface = 0;
};

struct State {
  // Recursive because CuvidParseVideoData holds it while the client's callbacks run, and those
  // callbacks call back into functions such as CuvidDecodePicture on the same thread. A plain
  // mutex would deadlock there.
  std::recursive_mutex lock;
  std::vector<Device> devices;
  // Permanent switches. Fails looks at these first, and a failure found here does not advance the
  // matching entry in checks.
  bool failures[static_cast<int>(Failure::Count)] = {};
  // Failures that begin after so many successful checks (-1: never), and the checks so far.
  int fail_after[static_cast<int>(Failure::Count)] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int checks[static_cast<int>(Failure::Count)] = {};
  // Keyed by picture_serial, the zero-based order in which pictures were written, and not by
  // surface index. Key 5 is therefore the sixth picture, whichever surface it lands in.
  std::map<int, int> statuses;
  // A negative value here or in depth_override means no override: the format is then announced as
  // 4:2:0 and 8-bit.
  int chroma_override = -1;
  int depth_override = -1;
  bool field_pictures = false;
  int display_left = 0;
  int display_top = 0;
  // Zero, here or in display_height, means the display area takes the size of the decoded picture.
  int display_width = 0;
  int display_height = 0;
  bool initialised = false;
  Counters counters;
  CreateInfo create_info;
  ParserInfo parser_info;
  // The live handles of each kind. Lookups compare addresses only, so a stale or foreign handle
  // can be tested without being dereferenced.
  std::set<Context*> contexts;
  std::set<Lock*> locks;
  std::set<Parser*> parsers;
  std::set<Decoder*> decoders;
  // Start address and size of each block from CuMemAllocHost. The copy uses it for its bounds
  // check, and CuMemFreeHost uses it to recognise what it may free.
  std::map<std::uint8_t*, std::size_t> host_blocks;
  // Points at a local of CuvidParseVideoData, so it is set just for the decode callbacks and
  // cleared after them. A CuvidDecodePicture call at another time finds null and fails.
  const Picture* pending = nullptr;  // the picture the current decode callback stands for
  int picture_serial = 0;            // decoded pictures over the whole run
};

State& TheState() {
  static State* state = new State();  // never destroyed: shims may unload after exit starts
  return *state;
}

// Each thread has its own stack, as in the CUDA driver: a context pushed on one thread is not
// current on another.
thread_local std::vector<Context*> context_stack;

// Decides whether a scripted failure strikes now. With SetFailureAfter(Failure::Map, 2), the
// checks give 1 > 2 and 2 > 2, which pass, then 3 > 2, which fails, as does each later one.
// Calling this has a side effect: where it stands last in a condition, as in CuvidMapVideoFrame,
// calls already rejected on other grounds do not use up a success.
bool Fails(State& state, Failure which) {
  const int i = static_cast<int>(which);
  if (state.failures[i]) return true;
  return state.fail_after[i] >= 0 && ++state.checks[i] > state.fail_after[i];
}

// The top entry may name a context that has since been destroyed. That counts as having no current
// context; the search does not go on to the entry below.
Context* CurrentContext(State& state) {
  if (context_stack.empty()) return nullptr;
  Context* top = context_stack.back();
  return state.contexts.count(top) ? top : nullptr;
}

// A handle this fake never made, or has already destroyed, is counted so that tests can show the
// product never passes a stale or foreign handle; the caller then fails the call as the driver
// would. Forget also ends the handle's life, so a second destroy counts as bad.
template <typename T>
bool Known(State& state, const std::set<T*>& live, T* object) {
  // Null is never inserted into these sets, so a null handle is counted as bad too.
  if (live.count(object)) return true;
  ++state.counters.bad_handles;
  return false;
}

template <typename T>
bool Forget(State& state, std::set<T*>& live, T* object) {
  // Only removes the pointer from the set. The object is still allocated, and the caller has to
  // release it.
  if (live.erase(object)) return true;
  ++state.counters.bad_handles;
  return false;
}

// True when a context is current; counts the fault otherwise.
bool RequireContext(State& state) {
  if (CurrentContext(state) != nullptr) return true;
  ++state.counters.calls_without_context;
  return false;
}

// Rounds up to a multiple of `to`, which need not be a power of two but must not be zero.
// Align(1080, 16) is 1095 / 16 * 16 = 68 * 16 = 1088.
unsigned int Align(unsigned int value, unsigned int to) { return (value + to - 1) / to * to; }

// The device block [base, base + size) that holds [address, address + bytes), if any.
bool InsideSurface(State& state, CUdeviceptr address, std::size_t bytes) {
  for (Decoder* decoder : state.decoders) {
    for (const auto& block : decoder->memory) {
      const auto base = reinterpret_cast<CUdeviceptr>(block.get());
      // The whole range has to fit in a single block, so one that runs from one surface into the
      // next is rejected even if the two happen to be adjacent. The end is exclusive, so a range
      // that finishes on the last byte passes.
      if (address >= base && address + bytes <= base + decoder->surface_bytes) return true;
    }
  }
  return false;
}

bool InsideHostBlock(State& state, const void* address, std::size_t bytes) {
  const auto* at = static_cast<const std::uint8_t*>(address);
  for (const auto& [base, size] : state.host_blocks) {
    if (at >= base && at + bytes <= base + size) return true;
  }
  return false;
}

// Decodes one NAL unit with OpenH264; a completed picture is packed into `out`.
bool DecodeWithOpenH264(ISVCDecoder* h264, const unsigned char* nal, int size, long long timestamp,
                        Picture& out) {
  // OpenH264 points these at memory it owns and reuses, which is why the picture is copied out
  // before the next decode call.
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  // The time goes in with the data and comes back out with the picture as uiOutYuvTimeStamp, so
  // the two stay paired inside the decoder.
  info.uiInBsTimeStamp = static_cast<unsigned long long>(timestamp);
  h264->DecodeFrameNoDelay(nal, size, planes, &info);
  // The buffer status decides whether there is a picture. Units that complete none, such as
  // parameter sets, give false here, and the caller treats that as normal.
  if (info.iBufferStatus != 1 || planes[0] == nullptr) return false;
  const SSysMEMBuffer& picture = info.UsrData.sSystemBuffer;
  out.timestamp = static_cast<long long>(info.uiOutYuvTimeStamp);
  out.width = picture.iWidth;
  out.height = picture.iHeight;
  // Rounds up so that an odd size keeps its last chroma sample: a width of 5 needs 3 chroma
  // columns.
  const int chroma_width = (out.width + 1) / 2;
  const int chroma_rows = (out.height + 1) / 2;
  out.y.clear();
  out.u.clear();
  out.v.clear();
  for (int row = 0; row < out.height; ++row) {
    // The decoder's stride can be larger than the width, so rows are copied one by one and the
    // padding is dropped.
    const unsigned char* line = planes[0] + row * picture.iStride[0];
    out.y.insert(out.y.end(), line, line + out.width);
  }
  for (int row = 0; row < chroma_rows; ++row) {
    const unsigned char* u = planes[1] + row * picture.iStride[1];
    // iStride has one entry for luma and one shared by both chroma planes, so index 1 is right for
    // V as well.
    const unsigned char* v = planes[2] + row * picture.iStride[1];
    out.u.insert(out.u.end(), u, u + chroma_width);
    out.v.insert(out.v.end(), v, v + chroma_width);
  }
  return true;
}

// Runs the callbacks for one decoded picture, as the parser does after the slice data.
CUresult DeliverPicture(State& state, Parser& parser, const Picture& picture,
                        const unsigned char* nal, int size) {
  CUVIDEOFORMAT format{};
  format.codec = cudaVideoCodec_H264;
  format.frame_rate = {30, 1};
  format.progressive_sequence = state.field_pictures ? 0 : 1;
  format.bit_depth_luma_minus8 =
      static_cast<unsigned char>(state.depth_override >= 0 ? state.depth_override : 0);
  format.bit_depth_chroma_minus8 = format.bit_depth_luma_minus8;
  format.min_num_decode_surfaces = 4;
  // The coded size must hold the offset and the picture, rounded up to whole 16-pixel macroblocks.
  // A height of 1080 with no offset gives 1088; with an offset of 10 it is 1090, which gives 1104.
  format.coded_width = Align(static_cast<unsigned int>(state.display_left + picture.width), 16);
  format.coded_height = Align(static_cast<unsigned int>(state.display_top + picture.height), 16);
  format.display_area.left = state.display_left;
  format.display_area.top = state.display_top;
  // The right and bottom edges are exclusive: left 8 and width 1280 give right 1288. A scripted
  // width or height changes only this announced area, not the samples that are decoded.
  format.display_area.right =
      state.display_left + (state.display_width > 0 ? state.display_width : picture.width);
  format.display_area.bottom =
      state.display_top + (state.display_height > 0 ? state.display_height : picture.height);
  format.chroma_format = static_cast<cudaVideoChromaFormat>(
      state.chroma_override >= 0 ? state.chroma_override : cudaVideoChromaFormat_420);

  // Like the hardware parser, a sequence header that arrives again is announced again even when
  // nothing changed; the back-end must tell the two apart.
  const bool changed = !parser.announced || parser.sequence_header_seen ||
                       format.coded_width != parser.format.coded_width ||
                       format.coded_height != parser.format.coded_height ||
                       std::memcmp(&format.display_area, &parser.format.display_area,
                                   sizeof(format.display_area)) != 0 ||
                       format.chroma_format != parser.format.chroma_format ||
                       format.bit_depth_luma_minus8 != parser.format.bit_depth_luma_minus8;
  if (changed) {
    parser.announced = true;
    parser.sequence_header_seen = false;
    parser.format = format;
    ++state.counters.sequence_callbacks;
    // Runs before the decode callbacks, so the client can create a decoder that fits this format
    // first. A missing callback counts as a refusal.
    const int surfaces = parser.params.pfnSequenceCallback
                             ? parser.params.pfnSequenceCallback(parser.params.pUserData, &format)
                             : 0;
    if (surfaces <= 0) {
      parser.announced = false;  // refused: asked again with the next picture
      // The error travels back through CuvidParseVideoData, and this picture gets neither a decode
      // nor a display callback.
      return kError;
    }
    // The same upper limit as CuvidCreateDecoder puts on decode surfaces.
    parser.surfaces = std::min(surfaces, 32);
    parser.next_surface = 0;
  }
  if (parser.surfaces <= 0) return kError;

  CUVIDPICPARAMS params{};
  params.PicWidthInMbs = static_cast<int>(parser.format.coded_width / 16);
  params.FrameHeightInMbs = static_cast<int>(parser.format.coded_height / 16);
  // Surfaces are handed out in turn: with 4 of them the indices run 0, 1, 2, 3, 0. An announcement
  // starts the cycle again at 0.
  params.CurrPicIdx = parser.next_surface;
  parser.next_surface = (parser.next_surface + 1) % parser.surfaces;
  params.nBitstreamDataLen = static_cast<unsigned int>(size);
  params.pBitstreamData = nal;
  params.nNumSlices = 1;
  // Byte 4 is the NAL header behind the 4-byte start code, and its low five bits are the unit
  // type. Type 5 is an IDR slice: 0x65 & 0x1F = 5.
  params.intra_pic_flag = (size > 4 && (nal[4] & 0x1F) == 5) ? 1 : 0;
  params.ref_pic_flag = 1;

  state.pending = &picture;
  // In field mode both callbacks carry the same picture and the same surface index.
  // CuvidDecodePicture writes the frame on the first and just accepts the second, so a pair adds
  // one to pictures_decoded and two to decode_callbacks.
  const int fields = state.field_pictures ? 2 : 1;
  for (int field = 0; field < fields; ++field) {
    params.field_pic_flag = state.field_pictures ? 1 : 0;
    params.bottom_field_flag = field;
    params.second_field = field;
    ++state.counters.decode_callbacks;
    const int accepted = parser.params.pfnDecodePicture
                             ? parser.params.pfnDecodePicture(parser.params.pUserData, &params)
                             : 0;
    // A refusal is counted but does not end the delivery: the display callback below still runs
    // for this picture.
    if (accepted == 0) ++state.counters.decode_callbacks_refused;
  }
  // Cleared before returning because the picture dies with the caller's stack frame.
  state.pending = nullptr;

  // Follows the decode callbacks directly, with no reordering or delay. A client without this
  // callback gets its pictures through the decode callback alone.
  if (parser.params.pfnDisplayPicture != nullptr) {
    CUVIDPARSERDISPINFO display{};
    display.picture_index = params.CurrPicIdx;
    display.progressive_frame = state.field_pictures ? 0 : 1;
    display.top_field_first = 1;
    display.timestamp = picture.timestamp;
    parser.params.pfnDisplayPicture(parser.params.pUserData, &display);
  }
  return kCudaSuccess;
}

}  // namespace

// ---- control ------------------------------------------------------------------------------

void NoteLoaded(Library library, int delta) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // The caller chooses the sign: a negative delta takes back an earlier load.
  switch (library) {
    case Library::Driver:
      state.counters.driver_loaded += delta;
      break;
    case Library::Nvcuvid:
      state.counters.nvcuvid_loaded += delta;
      break;
    case Library::Runtime:
      state.counters.runtime_loaded += delta;
      break;
  }
}

void Reset() {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // Saved because Reset itself loads and unloads nothing, so these three counts still hold
  // afterwards while the others start again from zero.
  const Counters loaded = state.counters;
  state.devices.clear();
  std::fill(std::begin(state.failures), std::end(state.failures), false);
  std::fill(std::begin(state.fail_after), std::end(state.fail_after), -1);
  std::fill(std::begin(state.checks), std::end(state.checks), 0);
  state.statuses.clear();
  state.chroma_override = state.depth_override = -1;
  state.field_pictures = false;
  state.display_left = state.display_top = state.display_width = state.display_height = 0;
  state.initialised = false;
  state.counters = Counters{};
  state.counters.driver_loaded = loaded.driver_loaded;
  state.counters.nvcuvid_loaded = loaded.nvcuvid_loaded;
  state.counters.runtime_loaded = loaded.runtime_loaded;
  state.create_info = CreateInfo{};
  state.parser_info = ParserInfo{};
  // Back to zero so that the keys given to SetDecodeStatus count from the next test's first
  // picture.
  state.picture_serial = 0;
  // Objects a test leaked stay allocated (their handles may still be used) but are no longer
  // counted; a clean test leaves none.
  state.contexts.clear();
  state.locks.clear();
  state.parsers.clear();
  state.decoders.clear();
  state.host_blocks.clear();
  // The stack is thread_local, so this empties the one belonging to the calling thread.
  context_stack.clear();
}

void AddDevice(const Device& device) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // The position in this list is the device number that CuCtxCreate and CudaGetDeviceProperties
  // take, so the order of the calls matters.
  state.devices.push_back(device);
}

void SetFailure(Failure which, bool on) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // Values outside the enumeration are ignored, since they would index past the array. Turning a
  // failure off here leaves any SetFailureAfter limit in force.
  if (which >= Failure::Init && which < Failure::Count)
    state.failures[static_cast<int>(which)] = on;
}

void SetFailureAfter(Failure which, int successes) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (which < Failure::Init || which >= Failure::Count) return;
  // Zero makes the very next check fail, and a negative value switches the limit off. The counter
  // restarts below, so only checks made after this call count towards it.
  state.fail_after[static_cast<int>(which)] = successes;
  state.checks[static_cast<int>(which)] = 0;
}

void SetDecodeStatus(int picture, int status) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  state.statuses[picture] = status;
}

void OverrideFormat(int chroma_format, int bit_depth_minus8) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // Changes only what the sequence callback is told. The samples written to the surfaces stay
  // 8-bit 4:2:0.
  state.chroma_override = chroma_format;
  state.depth_override = bit_depth_minus8;
}

void SetFieldPictures(bool on) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  state.field_pictures = on;
}

void SetDisplayOffset(int left, int top) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // Clearing the lowest bit rounds down to an even number, so 7 becomes 6. In 4:2:0 one chroma
  // sample covers two luma rows and columns, and an odd offset would have no exact chroma
  // position.
  state.display_left = std::max(0, left) & ~1;
  state.display_top = std::max(0, top) & ~1;
}

void SetDisplayWidth(int width) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  state.display_width = std::max(0, width);
}

void SetDisplayHeight(int height) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  state.display_height = std::max(0, height);
}

Counters GetCounters() {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  Counters counters = state.counters;
  // The alive counts are taken from the live sets at the moment of the call and written into the
  // copy, so they need no upkeep when objects come and go.
  counters.contexts_alive = static_cast<int>(state.contexts.size());
  counters.locks_alive = static_cast<int>(state.locks.size());
  counters.parsers_alive = static_cast<int>(state.parsers.size());
  counters.decoders_alive = static_cast<int>(state.decoders.size());
  counters.host_blocks_alive = static_cast<int>(state.host_blocks.size());
  int mapped = 0;
  for (Decoder* decoder : state.decoders) mapped += decoder->mapped ? 1 : 0;
  counters.mappings_alive = mapped;
  return counters;
}

CreateInfo LastCreateInfo() {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  return state.create_info;
}

ParserInfo LastParserInfo() {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  return state.parser_info;
}

// Needs no lock, since no other thread can reach this stack. Comparing the value before and after
// a call shows whether pushes and pops balance.
int ContextDepthOnThisThread() { return static_cast<int>(context_stack.size()); }

// ---- CUDA driver --------------------------------------------------------------------------

CUresult CuInit(unsigned int flags) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (flags != 0 || Fails(state, Failure::Init)) return kError;
  // CuCtxCreate depends on this flag: without a successful CuInit since the last Reset it returns
  // 3 and makes nothing.
  state.initialised = true;
  return kCudaSuccess;
}

CUresult CuCtxCreate(CUcontext* context, unsigned int flags, CUdevice device) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (context == nullptr) return kError;
  *context = nullptr;
  if (!state.initialised) return 3;  // not initialised
  if (flags != 0 || device < 0 || device >= static_cast<int>(state.devices.size()) ||
      Fails(state, Failure::ContextCreate)) {
    return kError;
  }
  // Written only after the checks have passed, so a refused call leaves the previous device number
  // in place.
  state.counters.last_context_device = device;
  auto* made = new Context{device};
  state.contexts.insert(made);
  context_stack.push_back(made);  // a new context is current on its creating thread
  *context = reinterpret_cast<CUcontext>(made);
  return kCudaSuccess;
}

CUresult CuCtxDestroy(CUcontext handle) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* context = reinterpret_cast<Context*>(handle);
  if (!Known(state, state.contexts, context)) return kInvalidContext;
  // Only the top entry of this thread's stack is removed. Entries further down or on other threads
  // remain, and CurrentContext rejects them because the context has left the live set.
  if (!context_stack.empty() && context_stack.back() == context) context_stack.pop_back();
  state.contexts.erase(context);
  delete context;
  return kCudaSuccess;
}

CUresult CuCtxPushCurrent(CUcontext handle) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* context = reinterpret_cast<Context*>(handle);
  if (!Known(state, state.contexts, context)) return kInvalidContext;
  // The same context may be pushed several times, and each push needs its own pop.
  context_stack.push_back(context);
  return kCudaSuccess;
}

CUresult CuCtxPopCurrent(CUcontext* popped) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (context_stack.empty()) {
    // A pop without a matching push is counted, so an unbalanced sequence shows up in the
    // counters.
    ++state.counters.calls_without_context;
    return kInvalidContext;
  }
  if (popped != nullptr) *popped = reinterpret_cast<CUcontext>(context_stack.back());
  context_stack.pop_back();
  return kCudaSuccess;
}

CUresult CuMemAllocHost(void** pointer, std::size_t bytes) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (pointer == nullptr) return kError;
  *pointer = nullptr;
  if (!RequireContext(state)) return kInvalidContext;
  if (bytes == 0 || Fails(state, Failure::HostAlloc)) return 2;  // out of memory
  auto* block = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (block == nullptr) return 2;
  // A fixed non-zero fill makes bytes that no copy has written look the same on every run, instead
  // of showing whatever the heap held.
  std::memset(block, 0xEE, bytes);
  state.host_blocks[block] = bytes;
  *pointer = block;
  return kCudaSuccess;
}

CUresult CuMemFreeHost(void* pointer) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // Only the exact start address is found. Null, a pointer into the middle of a block and a second
  // free all end up counted as bad handles.
  auto found = state.host_blocks.find(static_cast<std::uint8_t*>(pointer));
  if (found == state.host_blocks.end()) {
    ++state.counters.bad_handles;
    return kError;
  }
  std::free(found->first);
  state.host_blocks.erase(found);
  return kCudaSuccess;
}

CUresult CuMemcpy2DAsync(const CUDA_MEMCPY2D* copy, CUstream /*stream*/) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (!RequireContext(state)) return kInvalidContext;
  if (copy == nullptr || copy->Height == 0 || copy->WidthInBytes == 0) return kError;
  // A row longer than its pitch would run into the next row, so it is treated as an out-of-bounds
  // copy.
  if (copy->WidthInBytes > copy->srcPitch || copy->WidthInBytes > copy->dstPitch) {
    ++state.counters.out_of_bounds_copies;
    return kError;
  }
  const std::size_t src_first = copy->srcY * copy->srcPitch + copy->srcXInBytes;
  // The last row counts only its own width, not a full pitch. With 3 rows, a pitch of 256 and a
  // width of 100 the span is 2 * 256 + 100 = 612 bytes, so a buffer that ends right after the last
  // row is accepted.
  const std::size_t src_span = (copy->Height - 1) * copy->srcPitch + copy->WidthInBytes;
  const std::size_t dst_first = copy->dstY * copy->dstPitch + copy->dstXInBytes;
  const std::size_t dst_span = (copy->Height - 1) * copy->dstPitch + copy->WidthInBytes;
  // Sources are decoder surfaces; destinations page-locked host blocks, named either as host
  // or as device memory.
  if (copy->srcMemoryType != CU_MEMORYTYPE_DEVICE ||
      !InsideSurface(state, copy->srcDevice + src_first, src_span)) {
    ++state.counters.out_of_bounds_copies;
    return kError;
  }
  std::uint8_t* destination = nullptr;
  if (copy->dstMemoryType == CU_MEMORYTYPE_DEVICE) {
    destination = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(copy->dstDevice));
  } else if (copy->dstMemoryType == CU_MEMORYTYPE_HOST) {
    destination = static_cast<std::uint8_t*>(copy->dstHost);
  }
  // The pointer is still null if the memory type was neither device nor host, and such a copy is
  // counted as out of bounds as well.
  if (destination == nullptr || !InsideHostBlock(state, destination + dst_first, dst_span)) {
    ++state.counters.out_of_bounds_copies;
    return kError;
  }
  const auto* source =
      reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(copy->srcDevice));
  // Copies row by row so that the destination's padding between rows is left untouched. The work
  // is finished when the call returns, in spite of the asynchronous name.
  for (std::size_t row = 0; row < copy->Height; ++row) {
    std::memcpy(destination + dst_first + row * copy->dstPitch,
                source + src_first + row * copy->srcPitch, copy->WidthInBytes);
  }
  return kCudaSuccess;
}

CUresult CuStreamSynchronize(CUstream /*stream*/) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // There is nothing to wait for, because CuMemcpy2DAsync has already done its copy. Only the
  // current context is checked.
  return RequireContext(state) ? kCudaSuccess : kInvalidContext;
}

// ---- NVDEC --------------------------------------------------------------------------------

CUresult CuvidCtxLockCreate(CUvideoctxlock* lock, CUcontext handle) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // Once this passes, the output is cleared straight away, so a later failure leaves the caller
  // with a null handle and not an old value. The other create functions here do the same.
  if (lock == nullptr) return kError;
  *lock = nullptr;
  auto* context = reinterpret_cast<Context*>(handle);
  if (!Known(state, state.contexts, context)) return kInvalidContext;
  if (Fails(state, Failure::LockCreate)) return kError;
  auto* made = new Lock{context};
  state.locks.insert(made);
  *lock = reinterpret_cast<CUvideoctxlock>(made);
  return kCudaSuccess;
}

CUresult CuvidCtxLockDestroy(CUvideoctxlock handle) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* lock = reinterpret_cast<Lock*>(handle);
  if (!Forget(state, state.locks, lock)) return kError;
  delete lock;
  return kCudaSuccess;
}

CUresult CuvidCreateVideoParser(CUvideoparser* parser, CUVIDPARSERPARAMS* params) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (parser == nullptr || params == nullptr) return kError;
  *parser = nullptr;
  // Recorded before the parameters are judged, so LastParserInfo also describes a parser that was
  // refused. The packet flags gathered for an earlier parser are dropped here too.
  state.parser_info = ParserInfo{};
  state.parser_info.codec = params->CodecType;
  state.parser_info.max_decode_surfaces = params->ulMaxNumDecodeSurfaces;
  state.parser_info.clock_rate = params->ulClockRate;
  state.parser_info.error_threshold = params->ulErrorThreshold;
  state.parser_info.display_delay = params->ulMaxDisplayDelay;
  state.parser_info.display_callback = params->pfnDisplayPicture != nullptr;
  if (params->pfnGetOperatingPoint != nullptr) {
    // Called once during creation with a null information pointer, and only its return value is
    // kept for the test.
    state.parser_info.operating_point = params->pfnGetOperatingPoint(params->pUserData, nullptr);
  }
  if ((params->CodecType != cudaVideoCodec_H264 && params->CodecType != cudaVideoCodec_AV1) ||
      params->pfnSequenceCallback == nullptr || Fails(state, Failure::ParserCreate)) {
    return kError;
  }
  ++state.counters.parsers_created;
  auto made = std::make_unique<Parser>();
  made->params = *params;
  if (params->CodecType == cudaVideoCodec_H264) {
    if (WelsCreateDecoder(&made->h264) != 0 || made->h264 == nullptr) return kError;
    int quiet = WELS_LOG_QUIET;
    made->h264->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam decoding{};
    decoding.uiTargetDqLayer = 255;
    // With slice-copy concealment, damaged or lost slices are patched from earlier picture data,
    // so a broken stream can still deliver pictures.
    decoding.eEcActiveIdc = ERROR_CON_SLICE_COPY;
    decoding.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    if (made->h264->Initialize(&decoding) != 0) {
      // Parser holds the decoder as a raw pointer, so the unique_ptr would not release it on this
      // path.
      WelsDestroyDecoder(made->h264);
      return kError;
    }
  }
  // The object enters the live set before the unique_ptr lets go of it. From then on the handle
  // owns it, until CuvidDestroyVideoParser.
  state.parsers.insert(made.get());
  *parser = made.release();
  return kCudaSuccess;
}

CUresult CuvidDestroyVideoParser(CUvideoparser handle) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* parser = static_cast<Parser*>(handle);
  if (!Forget(state, state.parsers, parser)) return kError;
  if (parser->h264 != nullptr) {
    // OpenH264 expects the decoder to be uninitialised before it is destroyed.
    parser->h264->Uninitialize();
    WelsDestroyDecoder(parser->h264);
  }
  delete parser;
  return kCudaSuccess;
}

CUresult CuvidParseVideoData(CUvideoparser handle, CUVIDSOURCEDATAPACKET* packet) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* parser = static_cast<Parser*>(handle);
  if (!Known(state, state.parsers, parser)) return kError;
  if (packet == nullptr || (packet->payload == nullptr && packet->payload_size > 0)) return kError;
  // Logged ahead of the early returns below, so empty packets and AV1 packets are visible to the
  // test as well.
  state.parser_info.packet_flags.push_back(packet->flags);
  if (parser->h264 == nullptr || packet->payload_size == 0) return kCudaSuccess;  // AV1: no data
  // The 64 MiB limit also keeps the size well inside the range of the int it is converted to
  // below.
  if (packet->payload_size > 64u * 1024 * 1024) return kError;

  // The product hands one NAL unit per packet behind a 4-byte start code.
  const unsigned char* nal = packet->payload;
  const int size = static_cast<int>(packet->payload_size);
  // Five bytes is the least that can be read here: the start code and the NAL header that follows
  // it.
  if (size < 5 || nal[0] != 0 || nal[1] != 0 || nal[2] != 0 || nal[3] != 1) return kError;
  // Type 7 is a sequence parameter set: 0x67 & 0x1F = 7. The flag makes the next picture announce
  // its format even if nothing in it has changed.
  if ((nal[4] & 0x1F) == 7) parser->sequence_header_seen = true;
  Picture picture;
  // Without the flag the timestamp field carries no meaning, so zero is used in its place.
  const long long timestamp = (packet->flags & CUVID_PKT_TIMESTAMP) != 0 ? packet->timestamp : 0;
  if (!DecodeWithOpenH264(parser->h264, nal, size, timestamp, picture)) return kCudaSuccess;
  return DeliverPicture(state, *parser, picture, nal, size);
}

CUresult CuvidGetDecoderCaps(CUVIDDECODECAPS* caps) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  // Counted before the checks, so queries that fail are included.
  ++state.counters.caps_queries;
  if (caps == nullptr) return kError;
  if (!RequireContext(state)) return kInvalidContext;
  // The index is in range because CuCtxCreate checked it against the same list, and Reset empties
  // the devices and the contexts together.
  const Device& device = state.devices[static_cast<std::size_t>(CurrentContext(state)->device)];
  const bool codec = (caps->eCodecType == cudaVideoCodec_H264 && device.h264) ||
                     (caps->eCodecType == cudaVideoCodec_AV1 && device.av1);
  // Bit n of the mask stands for chroma format n, and the limit of 32 keeps the shift defined.
  // 4:2:0 has the value 1, so a mask of 2 allows it alone.
  const bool chroma = caps->eChromaFormat >= 0 && caps->eChromaFormat < 32 &&
                      ((device.chroma_mask >> caps->eChromaFormat) & 1u);
  // Indexed by depth minus 8: a mask of 5 has bits 0 and 2 set and so allows 8-bit and 10-bit.
  const bool depth =
      caps->nBitDepthMinus8 < 32 && ((device.depth_mask >> caps->nBitDepthMinus8) & 1u);
  // An unsupported combination is not an error. The call still succeeds, and the caller has to
  // read this field; the output mask and the maximum sizes are then zero.
  caps->bIsSupported = (codec && chroma && depth) ? 1 : 0;
  caps->nNumNVDECs = 1;
  caps->nOutputFormatMask = caps->bIsSupported ? device.output_mask : 0;
  caps->nMaxWidth = caps->bIsSupported ? device.max_width : 0;
  caps->nMaxHeight = caps->bIsSupported ? device.max_height : 0;
  caps->nMaxMBCount = caps->bIsSupported ? device.max_mb_count : 0;
  caps->nMinWidth = 48;
  caps->nMinHeight = 16;
  return kCudaSuccess;
}

CUresult CuvidCreateDecoder(CUvideodecoder* decoder, CUVIDDECODECREATEINFO* info) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (decoder == nullptr || info == nullptr) return kError;
  *decoder = nullptr;
  ++state.counters.decoder_create_calls;
  if (!RequireContext(state)) return kInvalidContext;
  // Filled before the values are judged, so LastCreateInfo also shows what a refused call asked
  // for.
  CreateInfo& seen = state.create_info;
  seen.width = info->ulWidth;
  seen.height = info->ulHeight;
  seen.max_width = info->ulMaxWidth;
  seen.max_height = info->ulMaxHeight;
  seen.target_width = info->ulTargetWidth;
  seen.target_height = info->ulTargetHeight;
  seen.decode_surfaces = info->ulNumDecodeSurfaces;
  seen.output_surfaces = info->ulNumOutputSurfaces;
  seen.creation_flags = info->ulCreationFlags;
  seen.codec = info->CodecType;
  seen.chroma_format = info->ChromaFormat;
  seen.output_format = info->OutputFormat;
  seen.deinterlace = info->DeinterlaceMode;
  seen.bit_depth_minus8 = info->bitDepthMinus8;
  // Looked up by address and only noted: a missing or unknown lock does not make the creation
  // fail.
  seen.lock_given = state.locks.count(reinterpret_cast<Lock*>(info->vidLock)) != 0;
  if (Fails(state, Failure::DecoderCreate) || info->ulNumDecodeSurfaces == 0 ||
      info->ulNumDecodeSurfaces > 32 || info->ulNumOutputSurfaces == 0 || info->ulWidth == 0 ||
      info->ulHeight == 0 || info->ulWidth > 8192 || info->ulHeight > 8192 ||
      info->OutputFormat != cudaVideoSurfaceFormat_NV12) {
    return kError;  // this fake makes 8-bit NV12 surfaces only
  }
  auto made = std::make_unique<Decoder>();
  made->context = CurrentContext(state);
  made->coded_width = static_cast<unsigned int>(info->ulWidth);
  made->coded_height = static_cast<unsigned int>(info->ulHeight);
  made->pitch = Align(made->coded_width, kPitchAlignment);
  made->surfaces = static_cast<int>(info->ulNumDecodeSurfaces);
  const std::size_t rows = Align(made->coded_height, 2);
  // Full-height luma rows plus half as many chroma rows, all at one pitch. For 1920 x 1088 the
  // pitch is 2048 and the size is 2048 * (1088 + 544) = 3342336 bytes.
  made->surface_bytes = static_cast<std::size_t>(made->pitch) * (rows + rows / 2);
  for (int i = 0; i < made->surfaces; ++i) {
    made->memory.emplace_back(new std::uint8_t[made->surface_bytes]);
    std::memset(made->memory.back().get(), kSurfaceFill, made->surface_bytes);
  }
  made->status.assign(static_cast<std::size_t>(made->surfaces), cuvidDecodeStatus_Invalid);
  // Counts successes only, whereas decoder_create_calls went up before the checks.
  ++state.counters.decoders_created;
  state.decoders.insert(made.get());
  *decoder = made.release();
  return kCudaSuccess;
}

CUresult CuvidDestroyDecoder(CUvideodecoder handle) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* decoder = static_cast<Decoder*>(handle);
  if (!Forget(state, state.decoders, decoder)) return kError;
  // Frees the surfaces too. Addresses obtained from CuvidMapVideoFrame then no longer lie in a
  // live block, and a copy from them is counted as out of bounds.
  delete decoder;
  return kCudaSuccess;
}

CUresult CuvidDecodePicture(CUvideodecoder handle, CUVIDPICPARAMS* params) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* decoder = static_cast<Decoder*>(handle);
  if (!Known(state, state.decoders, decoder)) return kError;
  if (!RequireContext(state)) return kInvalidContext;
  if (params == nullptr || params->CurrPicIdx < 0 || params->CurrPicIdx >= decoder->surfaces) {
    return kError;
  }
  if (params->field_pic_flag != 0 && params->second_field != 0) return kCudaSuccess;  // written
  const Picture* picture = state.pending;
  if (picture == nullptr) return kError;
  const auto left = static_cast<unsigned int>(state.display_left);
  const auto top = static_cast<unsigned int>(state.display_top);
  // Catches a decoder that was not rebuilt after the stream grew: a 1280 x 720 picture sent to a
  // decoder made for 640 x 480 is counted and refused before a byte is written.
  if (left + static_cast<unsigned int>(picture->width) > decoder->coded_width ||
      top + static_cast<unsigned int>(picture->height) > decoder->coded_height) {
    ++state.counters.surface_size_mismatches;
    return kError;
  }
  std::uint8_t* surface = decoder->memory[static_cast<std::size_t>(params->CurrPicIdx)].get();
  // Surfaces are reused, so the whole block is refilled first. Otherwise the margins around the
  // picture could show samples from an earlier one.
  std::memset(surface, kSurfaceFill, decoder->surface_bytes);
  const std::size_t pitch = decoder->pitch;
  for (int row = 0; row < picture->height; ++row) {
    std::memcpy(surface + (top + row) * pitch + left,
                picture->y.data() + static_cast<std::size_t>(row) * picture->width,
                static_cast<std::size_t>(picture->width));
  }
  // Chroma starts right after the luma rows. With a pitch of 2048 and a coded height of 1088 that
  // is byte 2228224.
  std::uint8_t* chroma = surface + pitch * Align(decoder->coded_height, 2);
  const int chroma_width = (picture->width + 1) / 2;
  const int chroma_rows = (picture->height + 1) / 2;
  for (int row = 0; row < chroma_rows; ++row) {
    // The top offset is halved because there is one chroma row for two luma rows. The left offset
    // is not, because each U and V pair takes two bytes for two luma columns: left 6 is the fourth
    // pair, at byte 6.
    std::uint8_t* line = chroma + (top / 2 + row) * pitch + left;
    for (int column = 0; column < chroma_width; ++column) {
      line[2 * column] = picture->u[static_cast<std::size_t>(row) * chroma_width + column];
      line[2 * column + 1] = picture->v[static_cast<std::size_t>(row) * chroma_width + column];
    }
  }
  // Advanced only for a picture that was really written, so refused calls and second fields do not
  // shift the numbers that SetDecodeStatus refers to.
  const int serial = state.picture_serial++;
  const auto scripted = state.statuses.find(serial);
  decoder->status[static_cast<std::size_t>(params->CurrPicIdx)] =
      scripted != state.statuses.end() ? scripted->second : cuvidDecodeStatus_Success;
  ++state.counters.pictures_decoded;
  return kCudaSuccess;
}

CUresult CuvidMapVideoFrame(CUvideodecoder handle, int picture, unsigned long long* device_pointer,
                            unsigned int* pitch, CUVIDPROCPARAMS* params) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* decoder = static_cast<Decoder*>(handle);
  if (!Known(state, state.decoders, decoder)) return kError;
  // Counts attempts on a live decoder, including those rejected below.
  ++state.counters.maps;
  if (device_pointer == nullptr || pitch == nullptr || params == nullptr) return kError;
  *device_pointer = 0;
  *pitch = 0;
  if (!RequireContext(state)) return kInvalidContext;
  // One output surface: a second mapping before the unmap has nowhere to go.
  if (picture < 0 || picture >= decoder->surfaces || decoder->mapped ||
      Fails(state, Failure::Map)) {
    return kError;
  }
  // The caller receives the address of the decode surface itself, not a copy. The flag stays set
  // until CuvidUnmapVideoFrame, and until then further mappings fail.
  decoder->mapped = true;
  *device_pointer =
      reinterpret_cast<CUdeviceptr>(decoder->memory[static_cast<std::size_t>(picture)].get());
  *pitch = decoder->pitch;
  return kCudaSuccess;
}

CUresult CuvidUnmapVideoFrame(CUvideodecoder handle, unsigned long long /*device_pointer*/) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* decoder = static_cast<Decoder*>(handle);
  // Unmapping twice, or without a mapping, is counted as a bad handle just like an unknown
  // decoder. The device pointer is not compared.
  if (!state.decoders.count(decoder) || !decoder->mapped) {
    ++state.counters.bad_handles;
    return kError;
  }
  decoder->mapped = false;
  return kCudaSuccess;
}

CUresult CuvidGetDecodeStatus(CUvideodecoder handle, int picture, CUVIDGETDECODESTATUS* status) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  auto* decoder = static_cast<Decoder*>(handle);
  if (!Known(state, state.decoders, decoder)) return kError;
  if (status == nullptr || picture < 0 || picture >= decoder->surfaces) return kError;
  // Clears the whole structure first, so the fields not set here read as zero.
  std::memset(status, 0, sizeof(*status));
  status->decodeStatus =
      static_cast<cuvidDecodeStatus>(decoder->status[static_cast<std::size_t>(picture)]);
  return kCudaSuccess;
}

// ---- CUDA runtime -------------------------------------------------------------------------

cudaError_t CudaGetDeviceCount(int* count) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (count == nullptr) return 1;
  // On this path the caller's count is left as it was.
  if (Fails(state, Failure::DeviceCount)) return 100;  // no device
  *count = static_cast<int>(state.devices.size());
  return 0;
}

cudaError_t CudaGetDeviceProperties(cudaDeviceProp* properties, int device) {
  State& state = TheState();
  std::lock_guard<std::recursive_mutex> hold(state.lock);
  if (properties == nullptr) return 1;
  if (device < 0 || device >= static_cast<int>(state.devices.size())) return kInvalidDevice;
  const Device& scripted = state.devices[static_cast<std::size_t>(device)];
  // Zeroes the structure so that a name shorter than the array ends in a null byte, and properties
  // that are not scripted read as zero.
  std::memset(properties, 0, sizeof(*properties));
  std::memcpy(properties->name, scripted.name.data(),
              std::min(scripted.name.size(), sizeof(properties->name)));
  std::memcpy(properties->uuid, scripted.uuid, sizeof(properties->uuid));
  properties->major = scripted.major;
  properties->minor = 6;
  return 0;
}

}  // namespace quorix::fake_nvidia
