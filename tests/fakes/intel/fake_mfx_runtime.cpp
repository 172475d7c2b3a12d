// The session and decode half of the fake Intel runtimes, shared by the fake dispatcher and the
// fake Media SDK runtime. It answers the calls the back-end and the enumeration make the way the
// runtimes document them, and produces real pictures: the H.264 units in the bitstream are
// decoded with OpenH264 and written as NV12 into the caller's surface at its pitch. AV1 has no
// decoder here: a sequence header announces the scripted size and each temporal unit yields a
// flat picture whose luma value is the unit's last byte, enough to follow units through.
//
// Single-threaded, like the tests that drive it.
#include <wels/codec_api.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fake_mfx_control.h"
#include "fake_mfx_state.h"
#include "video/decode/bitstream/sps_reader.h"

using namespace quorix::video::mfx;

namespace fake_mfx {

// Implements the session and decode entry points over one State, where a test's script steers the
// answers and the log records the calls. MFXInit, or the dispatcher through NewSession, creates a
// Session, whose address serves as the opaque handle. DecodeHeader derives a frame description
// from the stream, Query and Init test it against the scripted limits, and Init opens the decoder
// that DecodeFrameAsync needs. Each decoded picture goes into the caller's work surface and is
// either handed out with a sync token or held for a drain call. The script must be set before
// sessions exist, because they keep an index into its implementations.
State& TheState() {
  static State state;
  return state;
}

namespace {

// The object behind an mfxSession handle. It owns the OpenH264 decoder, which CloseDecoder
// releases, but only borrows the surfaces, which belong to the caller.
struct Session {
  int implementation = 0;
  bool decoder_open = false;
  // Copy of what Init accepted. GetVideoParam returns it, and its CodecId chooses the decode path
  // for each later call.
  mfxVideoParam params{};
  ISVCDecoder* h264 = nullptr;
  std::int32_t width = 0;  // visible size the decoder was set up for, pixels
  std::int32_t height = 0;
  mfxFrameSurface1* last_out = nullptr;  // locked until the next decode call
  mfxFrameSurface1* held = nullptr;      // picture kept back for the drain call
  // Raised before each hand-out, so the first sync point is 1 and a valid one does not look like
  // null.
  int sync_token = 0;
};

// Limit in pixels for each dimension that the script leaves at 0.
constexpr std::uint32_t kDefaultMax = 8192;

// Compares the aligned surface size, not the visible one. A 1920x1080 stream is described as
// 1920x1088, so a scripted max_height of 1080 refuses it while 1088 accepts it.
bool Supports(const FakeMfxImplementation& impl, const mfxVideoParam& params) {
  const std::uint32_t max_w = impl.max_width != 0 ? impl.max_width : kDefaultMax;
  const std::uint32_t max_h = impl.max_height != 0 ? impl.max_height : kDefaultMax;
  const bool codec = (params.mfx.CodecId == MFX_CODEC_AVC && impl.decodes_h264 != 0) ||
                     (params.mfx.CodecId == MFX_CODEC_AV1 && impl.decodes_av1 != 0);
  return codec && params.mfx.FrameInfo.FourCC == MFX_FOURCC_NV12 &&
         params.mfx.FrameInfo.Width <= max_w && params.mfx.FrameInfo.Height <= max_h;
}

// Works on a session with no open decoder too, since MFXClose calls it unconditionally. The open
// count drops only when decoder_open is set, so calling it twice does not count twice.
void CloseDecoder(Session& session) {
  if (session.h264 != nullptr) {
    session.h264->Uninitialize();
    WelsDestroyDecoder(session.h264);
    session.h264 = nullptr;
  }
  if (session.decoder_open) TheState().log.open_decoders--;
  session.decoder_open = false;
  // Ends the reference on the last picture handed out. This writes into the caller's surface, so
  // that surface must outlive the decoder.
  if (session.last_out != nullptr) session.last_out->Data.Locked = 0;
  session.last_out = nullptr;
  session.held = nullptr;
}

// NAL units (start code stripped) of an Annex B range.
std::vector<std::pair<const mfxU8*, std::size_t>> SplitNals(const mfxU8* data, std::size_t size) {
  std::vector<std::size_t> starts;
  // Written as i + 2 < size because size - 2 would wrap around for ranges shorter than two bytes.
  for (std::size_t i = 0; i + 2 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own increment this steps past the three start code bytes.
      i += 2;
    }
  }
  std::vector<std::pair<const mfxU8*, std::size_t>> nals;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // A unit ends where the next start code begins, and trailing zeros are then cut, including the
    // extra zero of a four-byte start code. For 00 00 01 67 42 00 00 00 01 68 the starts are 3 and
    // 9. The first end is 6, trimmed to 5, which leaves 67 42.
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : size;
    while (end > starts[k] && data[end - 1] == 0) --end;
    // Dropping empty units lets callers read the first byte of a unit without a length check.
    if (end > starts[k]) nals.emplace_back(data + starts[k], end - starts[k]);
  }
  return nals;
}

// Size of the last SPS in the range; false when there is none.
bool LastSpsSize(const mfxU8* data, std::size_t size, std::int32_t* w, std::int32_t* h) {
  bool found = false;
  for (const auto& [nal, length] : SplitNals(data, size)) {
    std::int32_t sw = 0, sh = 0;
    // The low five bits of the first byte are the H.264 unit type, and 7 is a sequence parameter
    // set. One that the reader cannot parse is skipped, so an earlier readable size stands.
    if ((nal[0] & 0x1F) == 7 && quorix::video::ReadSpsSizeFromNal(nal, length, &sw, &sh)) {
      *w = sw;
      *h = sh;
      found = true;
    }
  }
  return found;
}

// Rounds up to a multiple of 16: 1080 becomes 1088, and 1088 stays as it is.
mfxU16 Align16(std::uint32_t v) { return static_cast<mfxU16>((v + 15u) & ~15u); }

// The crop rectangle carries the visible size, while Width and Height cover the crop offset plus
// that size, rounded up. With crop_x 8 and a width of 1280, Width is 1288 rounded up to 1296. A
// scripted header_fourcc other than NV12 produces a description that Supports then refuses.
void DescribeFrame(mfxFrameInfo& info, std::int32_t w, std::int32_t h) {
  const FakeMfxScript& script = TheState().script;
  info.FourCC = script.header_fourcc != 0 ? script.header_fourcc : MFX_FOURCC_NV12;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  info.CropX = script.crop_x;
  info.CropY = script.crop_y;
  info.CropW = static_cast<mfxU16>(w);
  info.CropH = static_cast<mfxU16>(h);
  info.Width = Align16(script.crop_x + static_cast<std::uint32_t>(w));
  info.Height = Align16(script.crop_y + static_cast<std::uint32_t>(h));
}

// Writes one picture into the caller's surface at its pitch, inside the surface's described size.
bool WritePicture(mfxFrameSurface1* surface, const mfxU8* y, const mfxU8* u, const mfxU8* v,
                  int y_stride, int uv_stride, std::int32_t w, std::int32_t h) {
  State& state = TheState();
  // The pitch arrives in two 16-bit halves: PitchHigh 1 with Pitch 0 means 65536 bytes per row.
  const std::uint32_t pitch = surface->Data.Pitch | (std::uint32_t{surface->Data.PitchHigh} << 16);
  const std::uint32_t x0 = state.script.crop_x, y0 = state.script.crop_y;
  // Tested before the first byte is written, so a surface that is too small stays untouched. The
  // decode call then sees no picture and answers MFX_ERR_MORE_DATA, and only the log tells this
  // apart from a missing picture.
  if (surface->Data.Y == nullptr || surface->Data.UV == nullptr || pitch < x0 + w ||
      surface->Info.Width < x0 + w || surface->Info.Height < y0 + h) {
    state.log.surface_overruns++;
    return false;
  }
  // Copied row by row because the decoder's stride and the surface's pitch are independent.
  for (std::int32_t row = 0; row < h; ++row) {
    std::memcpy(surface->Data.Y + (y0 + row) * pitch + x0, y + row * y_stride, w);
  }
  // Half sizes round up so that odd pictures keep their last column and row: 5x3 luma has 3x2
  // chroma samples.
  const std::int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  for (std::int32_t row = 0; row < ch; ++row) {
    // NV12 stores U and V as byte pairs. Clearing the low bit of x0 starts the row on a U byte, so
    // an offset of 5 begins at byte 4.
    mfxU8* out = surface->Data.UV + (y0 / 2 + row) * pitch + (x0 & ~1u);
    for (std::int32_t col = 0; col < cw; ++col) {
      // 128 is neutral chroma, so a picture passed without chroma planes comes out grey.
      out[2 * col] = u != nullptr ? u[row * uv_stride + col] : 128;
      out[2 * col + 1] = v != nullptr ? v[row * uv_stride + col] : 128;
    }
  }
  surface->Info.CropX = static_cast<mfxU16>(x0);
  surface->Info.CropY = static_cast<mfxU16>(y0);
  surface->Info.CropW = static_cast<mfxU16>(w);
  surface->Info.CropH = static_cast<mfxU16>(h);
  return true;
}

}  // namespace

// Does not check the index. Both callers compare it with implementation_count first, and later
// calls use it directly to look up the script. MFXClose frees the session.
mfxSession NewSession(int implementation) {
  Session* session = new (std::nothrow) Session();
  if (session == nullptr) return nullptr;
  session->implementation = implementation;
  TheState().log.open_sessions++;
  return reinterpret_cast<mfxSession>(session);
}

}  // namespace fake_mfx

using fake_mfx::Session;
using fake_mfx::TheState;

namespace {
Session* From(mfxSession handle) { return reinterpret_cast<Session*>(handle); }
}  // namespace

// A null script restores the defaults. The log is cleared along with its open counts, so call this
// while no session, decoder or loader is alive; closing one afterwards would take its count below
// zero.
FAKE_EXPORT void QuorixFakeMfxReset(const FakeMfxScript* script) {
  fake_mfx::State& state = TheState();
  state.script = script != nullptr ? *script : FakeMfxScript{};
  state.log = FakeMfxLog{};
}

FAKE_EXPORT void QuorixFakeMfxReadLog(FakeMfxLog* log) {
  if (log != nullptr) *log = TheState().log;
}

FAKE_EXPORT mfxStatus MFXInit(mfxIMPL impl, mfxVersion* version, mfxSession* session) {
  fake_mfx::State& state = TheState();
  // The first eight requests are kept in order. Later ones show only in the call count and in
  // last_init_impl. Recording comes before the checks, so refused requests are logged too.
  if (state.log.init_calls < 8) state.log.init_impls[state.log.init_calls] = impl;
  state.log.init_calls++;
  state.log.last_init_impl = impl;
  if (version != nullptr) {
    state.log.last_init_major = version->Major;
    state.log.last_init_minor = version->Minor;
  }
  if (session == nullptr) return MFX_ERR_NULL_PTR;
  int index = -1;
  // The low byte names the adapter and maps to a position in the script: MFX_IMPL_HARDWARE is 0,
  // MFX_IMPL_HARDWARE2 is 1. Other values leave index at -1 and are refused below.
  switch (impl & 0xFF) {
    case MFX_IMPL_HARDWARE:
      index = 0;
      break;
    case MFX_IMPL_HARDWARE2:
      index = 1;
      break;
    case MFX_IMPL_HARDWARE3:
      index = 2;
      break;
    case MFX_IMPL_HARDWARE4:
      index = 3;
      break;
    default:
      break;
  }
  // With two scripted implementations, MFX_IMPL_HARDWARE3 gives index 2 and is refused. The access
  // mode is compared with its whole mask because a plain non-zero test could accept another mode
  // that shares a bit.
  if (index < 0 || index >= state.script.implementation_count ||
      (impl & MFX_IMPL_VIA_D3D11) != MFX_IMPL_VIA_D3D11) {
    return MFX_ERR_UNSUPPORTED;
  }
  *session = fake_mfx::NewSession(index);
  return *session != nullptr ? MFX_ERR_NONE : MFX_ERR_MEMORY_ALLOC;
}

FAKE_EXPORT mfxStatus MFXClose(mfxSession handle) {
  Session* session = From(handle);
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  // Closing the decoder first keeps open_decoders balanced when the caller skipped
  // MFXVideoDECODE_Close.
  fake_mfx::CloseDecoder(*session);
  delete session;
  TheState().log.open_sessions--;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXQueryIMPL(mfxSession handle, mfxIMPL* impl) {
  if (handle == nullptr || impl == nullptr) return MFX_ERR_NULL_PTR;
  *impl = MFX_IMPL_HARDWARE;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXQueryVersion(mfxSession handle, mfxVersion* version) {
  Session* session = From(handle);
  if (session == nullptr || version == nullptr) return MFX_ERR_NULL_PTR;
  // The script is read at the time of the call, through the index stored in the session.
  if (TheState().script.implementations[session->implementation].query_version_fails != 0) {
    return MFX_ERR_UNKNOWN;
  }
  version->Major = 2;
  version->Minor = 9;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXVideoCORE_SetHandle(mfxSession, mfxU32, mfxHDL) {
  TheState().log.set_handle_calls++;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXVideoDECODE_Query(mfxSession handle, mfxVideoParam* in,
                                           mfxVideoParam* out) {
  Session* session = From(handle);
  TheState().log.query_calls++;
  if (session == nullptr || in == nullptr || out == nullptr) return MFX_ERR_NULL_PTR;
  const FakeMfxImplementation& impl = TheState().script.implementations[session->implementation];
  if (!fake_mfx::Supports(impl, *in)) return MFX_ERR_UNSUPPORTED;
  // Callers may pass the same object as input and output, in which case the checked parameters are
  // already in place.
  if (out != in) *out = *in;
  return MFX_ERR_NONE;
}

// Only looks at the data: offset and length stay as they were, so the same bytes can be passed to
// the decode call afterwards. It needs no open decoder and changes only FrameInfo in the
// parameters, keeping the caller's CodecId.
FAKE_EXPORT mfxStatus MFXVideoDECODE_DecodeHeader(mfxSession handle, mfxBitstream* bitstream,
                                                  mfxVideoParam* params) {
  fake_mfx::State& state = TheState();
  state.log.decode_header_calls++;
  if (handle == nullptr || bitstream == nullptr || params == nullptr ||
      bitstream->Data == nullptr) {
    return MFX_ERR_NULL_PTR;
  }
  // Added in 64 bits, since an offset of 0xFFFFFFF0 plus a length of 0x20 would wrap to 0x10 in 32
  // bits and pass the test.
  if (bitstream->DataOffset + std::uint64_t{bitstream->DataLength} > bitstream->MaxLength) {
    state.log.bitstream_overruns++;
    return MFX_ERR_UNDEFINED_BEHAVIOR_FAKE;
  }
  state.log.last_codec_id = params->mfx.CodecId;
  const mfxU8* data = bitstream->Data + bitstream->DataOffset;
  std::int32_t w = 0, h = 0;
  if (params->mfx.CodecId == MFX_CODEC_AVC) {
    if (!fake_mfx::LastSpsSize(data, bitstream->DataLength, &w, &h)) return MFX_ERR_MORE_DATA;
  } else if (params->mfx.CodecId == MFX_CODEC_AV1) {
    // Bits 3 to 6 of an AV1 unit header hold its type, and 1 is a sequence header: 0x0A gives 1.
    // Only the first unit is examined, so data opening with a temporal delimiter, 0x12, gives 2
    // and asks for more.
    if (bitstream->DataLength == 0 || ((data[0] >> 3) & 0x0F) != 1) return MFX_ERR_MORE_DATA;
    w = state.script.av1_width != 0 ? state.script.av1_width : 64;
    h = state.script.av1_height != 0 ? state.script.av1_height : 48;
  } else {
    return MFX_ERR_UNSUPPORTED;
  }
  fake_mfx::DescribeFrame(params->mfx.FrameInfo, w, h);
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXVideoDECODE_QueryIOSurf(mfxSession handle, mfxVideoParam* params,
                                                 mfxFrameAllocRequest* request) {
  if (handle == nullptr || params == nullptr || request == nullptr) return MFX_ERR_NULL_PTR;
  const FakeMfxScript& script = TheState().script;
  *request = mfxFrameAllocRequest{};
  request->Info = params->mfx.FrameInfo;
  // Lets a test demand surfaces of another size than the stream's description.
  if (script.io_surf_width != 0) request->Info.Width = script.io_surf_width;
  if (script.io_surf_height != 0) request->Info.Height = script.io_surf_height;
  request->NumFrameMin = 2;
  request->NumFrameSuggested = script.suggested_surfaces != 0 ? script.suggested_surfaces : 4;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXVideoDECODE_Init(mfxSession handle, mfxVideoParam* params) {
  Session* session = From(handle);
  if (session == nullptr || params == nullptr) return MFX_ERR_NULL_PTR;
  fake_mfx::State& state = TheState();
  if (session->decoder_open) return MFX_ERR_UNDEFINED_BEHAVIOR_FAKE;
  const FakeMfxImplementation& impl = state.script.implementations[session->implementation];
  if (!fake_mfx::Supports(impl, *params)) return MFX_ERR_UNSUPPORTED;
  // Logged after the support check, so a refused Init leaves the values of the last accepted one.
  state.log.last_async_depth = params->AsyncDepth;
  state.log.last_io_pattern = params->IOPattern;
  if (params->mfx.CodecId == MFX_CODEC_AVC) {
    if (WelsCreateDecoder(&session->h264) != 0 || session->h264 == nullptr) {
      return MFX_ERR_MEMORY_ALLOC;
    }
    int quiet = WELS_LOG_QUIET;
    session->h264->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam decoding{};
    decoding.uiTargetDqLayer = 255;
    // Concealment is off so that OpenH264 is not asked to fill in lost picture data.
    decoding.eEcActiveIdc = ERROR_CON_DISABLE;
    decoding.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    session->h264->Initialize(&decoding);
  }
  session->params = *params;
  // The visible size, not the aligned one, because DecodeFrameAsync compares it with sizes read
  // from parameter sets and decoded pictures. The caller should pass the description that
  // DecodeHeader filled in.
  session->width = params->mfx.FrameInfo.CropW;
  session->height = params->mfx.FrameInfo.CropH;
  session->decoder_open = true;
  state.log.open_decoders++;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXVideoDECODE_Close(mfxSession handle) {
  Session* session = From(handle);
  if (session == nullptr) return MFX_ERR_INVALID_HANDLE;
  if (!session->decoder_open) return MFX_ERR_NOT_INITIALIZED;
  fake_mfx::CloseDecoder(*session);
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXVideoDECODE_GetVideoParam(mfxSession handle, mfxVideoParam* params) {
  Session* session = From(handle);
  if (session == nullptr || params == nullptr) return MFX_ERR_NULL_PTR;
  if (!session->decoder_open) return MFX_ERR_NOT_INITIALIZED;
  *params = session->params;
  return MFX_ERR_NONE;
}

FAKE_EXPORT mfxStatus MFXVideoDECODE_DecodeFrameAsync(mfxSession handle, mfxBitstream* bitstream,
                                                      mfxFrameSurface1* work,
                                                      mfxFrameSurface1** out,
                                                      mfxSyncPoint* sync_point) {
  Session* session = From(handle);
  fake_mfx::State& state = TheState();
  if (session == nullptr || out == nullptr || sync_point == nullptr) return MFX_ERR_NULL_PTR;
  *out = nullptr;
  *sync_point = nullptr;
  if (!session->decoder_open) return MFX_ERR_NOT_INITIALIZED;

  // Shared exit for direct and drained pictures. The previously returned surface is unlocked here
  // unless it is the same one, so at most one handed-out picture stays referenced.
  auto hand_out = [&](mfxFrameSurface1* surface) {
    if (session->last_out != nullptr && session->last_out != surface)
      session->last_out->Data.Locked = 0;
    surface->Data.Locked = 1;  // kept as a reference until the next picture
    state.log.last_out_y = reinterpret_cast<std::uintptr_t>(surface->Data.Y);
    state.log.last_out_pitch = surface->Data.Pitch | (std::uint32_t{surface->Data.PitchHigh} << 16);
    state.log.last_out_width = surface->Info.Width;
    state.log.last_out_height = surface->Info.Height;
    session->last_out = surface;
    *out = surface;
    *sync_point = reinterpret_cast<mfxSyncPoint>(static_cast<std::intptr_t>(++session->sync_token));
    return MFX_ERR_NONE;
  };

  // A null bitstream asks for the kept-back picture. Clearing held first makes the next drain
  // answer MFX_ERR_MORE_DATA, which ends the caller's drain loop.
  if (bitstream == nullptr) {
    state.log.drain_calls++;
    if (session->held == nullptr) return MFX_ERR_MORE_DATA;
    mfxFrameSurface1* held = session->held;
    session->held = nullptr;
    return hand_out(held);
  }

  state.log.decode_calls++;
  if (bitstream->DataLength > state.log.max_data_length) {
    state.log.max_data_length = bitstream->DataLength;
  }
  if (bitstream->Data == nullptr ||
      bitstream->DataOffset + std::uint64_t{bitstream->DataLength} > bitstream->MaxLength) {
    state.log.bitstream_overruns++;
    return MFX_ERR_UNDEFINED_BEHAVIOR_FAKE;
  }
  // The current call is already counted, so decode_error_from_call 3 fails the third call and
  // those after it. Drain calls do not count.
  if (state.script.decode_error_status != 0 &&
      state.log.decode_calls >= state.script.decode_error_from_call) {
    return state.script.decode_error_status;
  }
  // Nothing has been consumed yet, so the caller can repeat the call with a surface and the same
  // data.
  if (work == nullptr) return MFX_ERR_MORE_SURFACE;

  const mfxU8* data = bitstream->Data + bitstream->DataOffset;
  const std::size_t length = bitstream->DataLength;
  bool picture = false;
  if (session->params.mfx.CodecId == MFX_CODEC_AVC) {
    // A sequence of another size needs a new decoder: the caller must set up again.
    std::int32_t w = 0, h = 0;
    // Runs before any unit is decoded and leaves the bitstream unconsumed, so the same data can be
    // submitted again to the new decoder.
    if (fake_mfx::LastSpsSize(data, length, &w, &h) &&
        (w != session->width || h != session->height)) {
      state.log.incompatible_reports++;
      return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
    }
    // Units are decoded one at a time, each with a start code put back because SplitNals removed
    // it.
    for (const auto& [nal, size] : fake_mfx::SplitNals(data, length)) {
      std::vector<unsigned char> unit = {0, 0, 0, 1};
      unit.insert(unit.end(), nal, nal + size);
      unsigned char* planes[3] = {nullptr, nullptr, nullptr};
      SBufferInfo info{};
      // The bitstream's timestamp goes with the picture it starts, as the runtime keeps it.
      info.uiInBsTimeStamp = bitstream->TimeStamp;
      session->h264->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
      // A status of 1 means a finished picture. Parameter sets and other units without one pass
      // through and leave the surface alone.
      if (info.iBufferStatus == 1 && planes[0] != nullptr) {
        const SSysMEMBuffer& picture_info = info.UsrData.sSystemBuffer;
        if (picture_info.iWidth != session->width || picture_info.iHeight != session->height) {
          state.log.incompatible_reports++;
          return MFX_ERR_INCOMPATIBLE_VIDEO_PARAM;
        }
        picture = fake_mfx::WritePicture(work, planes[0], planes[1], planes[2],
                                         picture_info.iStride[0], picture_info.iStride[1],
                                         picture_info.iWidth, picture_info.iHeight);
        work->Data.TimeStamp = info.uiOutYuvTimeStamp;
      }
    }
  } else {
    if (length == 0) return MFX_ERR_MORE_DATA;
    // Widened before multiplying so that the product is not computed in 32 bits.
    const std::size_t luma = static_cast<std::size_t>(session->width) * session->height;
    // A unit ending in 0x40 gives a picture whose luma is 64 everywhere.
    std::vector<mfxU8> y(luma, data[length - 1]);
    picture = fake_mfx::WritePicture(work, y.data(), nullptr, nullptr, session->width, 0,
                                     session->width, session->height);
    work->Data.TimeStamp = bitstream->TimeStamp;
  }
  // The whole range counts as consumed even without a picture, so MFX_ERR_MORE_DATA from here on
  // means the caller should bring new data.
  bitstream->DataOffset += bitstream->DataLength;
  bitstream->DataLength = 0;
  if (!picture) return MFX_ERR_MORE_DATA;
  if (state.script.hold_pictures != 0) {
    // Locked although not yet returned, so the caller does not reuse the surface before the drain
    // call hands it out.
    work->Data.Locked = 1;
    session->held = work;
    return MFX_ERR_MORE_DATA;
  }
  return hand_out(work);
}

FAKE_EXPORT mfxStatus MFXVideoCORE_SyncOperation(mfxSession handle, mfxSyncPoint sync_point,
                                                 mfxU32 /*wait_ms*/) {
  Session* session = From(handle);
  if (session == nullptr || sync_point == nullptr) return MFX_ERR_NULL_PTR;
  if (TheState().script.sync_fails != 0) return MFX_ERR_DEVICE_FAILED;
  // Only the newest sync point matches: after three pictures, 3 succeeds and 2 is not found.
  return reinterpret_cast<std::intptr_t>(sync_point) == session->sync_token ? MFX_ERR_NONE
                                                                            : MFX_ERR_NOT_FOUND;
}
