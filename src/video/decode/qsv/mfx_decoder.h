// H.264 and AV1 on Intel GPUs through the oneVPL dispatcher or, where that is absent, the older
// Media SDK runtime, both loaded by file name (mfx_api.h gives the names). Decodes into NV12
// surfaces in system memory that this object allocates, with an asynchronous depth of 1 and a
// forced drain, so every unit that completes a picture yields it within the same Decode call.
//
// Threads: constructed and opened (Init) on the session's network thread, fed (Decode) only on
// the presentation thread, closed and destroyed on the stopping thread after that thread has been
// joined; never two at once, so no locks.
//
// Ownership: owns the loaded library (freed by the destructor), the loader and session (released
// by Close), the bitstream buffer, the surfaces and their pixel memory, and the repacked picture.
//
// Bounds this back-end keeps that the runtime's interface leaves open:
//  - the bitstream buffer holds kBitstreamCapacity bytes; a unit (for the first H.264 unit: the
//    parameter sets and the unit together) that does not fit is refused whole: no picture, and
//    the next unit is decoded normally;
//  - surfaces are made only for NV12 streams whose allocation stays within kMaxSurfaceDimension
//    pixels a side, kMaxSurfaceCount surfaces and kMaxSurfaceMemory bytes;
//  - the picture handed on is NV12 at pitch Nv12Pitch(width) (decoder_types.h): surfaces whose
//    pitch differs, or whose visible rectangle does not start at the top left, are repacked into
//    a buffer of this object; a matching surface is handed on in place, without a copy;
//  - a runtime that reports incompatible parameters mid-stream (a new sequence of another size)
//    makes the back-end set itself up again from that unit, so pictures resume at the new size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dynamic_library.h"
#include "video/decode/decoder_impl.h"
#include "video/decode/qsv/mfx_api.h"

namespace quorix::video {

class MFXDecoder final : public DecoderImpl {
 public:
  static constexpr std::uint32_t kBitstreamCapacity = 0x200000;  // bytes
  static constexpr std::uint32_t kMaxSurfaceDimension = 16384;   // pixels, after 32-alignment
  static constexpr std::uint32_t kMaxSurfaceCount = 64;
  static constexpr std::uint64_t kMaxSurfaceMemory = std::uint64_t{1} << 30;  // bytes
  static constexpr std::uint32_t kMaxInBandBytes = kBitstreamCapacity / 4;

  // Which runtime the constructor loaded.
  enum Dispatcher : std::int32_t { kNone = 0, kMediaSdk = 1, kVpl = 2 };

  // Loads the oneVPL dispatcher (or, only when it cannot be loaded, the Media SDK runtime) and
  // resolves every entry point in a fixed order; a dispatcher lacking one of its own ten entry
  // points leaves the back-end unusable without trying the other library.
  MFXDecoder();
  ~MFXDecoder() override;
  MFXDecoder(const MFXDecoder&) = delete;
  MFXDecoder& operator=(const MFXDecoder&) = delete;

  // Opens a session on the Intel GPU whose LUID is adapter_luid: through the dispatcher by the
  // implementation that reports that LUID, through the Media SDK by the DXGI ordinal of that
  // adapter (first four only; on Linux there is no DXGI, so this path never opens). The decoder
  // itself is set up by the first unit. Copies `config` (its bytes stay the session's).
  bool Init(DecoderCallback* callback, const CodecConfig* config) override;

  // Decodes one access unit (H.264: one NAL unit with its 4-byte start code; AV1: one temporal
  // unit). The first unit, and any later one while set-up has not succeeded, sets the decoder up
  // (H.264 with the configured SPS and PPS in front; AV1 needs a sequence header in the unit).
  void Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) override;

  // H.264: an in-band SPS or PPS goes in front of the next unit, where the runtime reads it as
  // part of the stream (a renumbered set needs nothing more); it also becomes the set a later
  // set-up puts first, so a new sequence size that the runtime reports as incompatible sets the
  // decoder up again with it. Sets that pile up beyond kMaxInBandBytes before a unit comes make
  // the next unit set the decoder up afresh instead. false for AV1, other units, or no session.
  bool FeedParameterSet(const std::uint8_t* unit, std::int32_t size) override;

  // Releases the decoder, session, loader and every buffer. The back-end cannot be reopened.
  void Close() override;

  Dispatcher dispatcher() const { return dispatcher_; }
  bool loaded() const { return loaded_; }
  bool initialised() const { return initialised_; }

 private:
  struct EntryPoints {
    mfx::MFXLoadFn load = nullptr;
    mfx::MFXUnloadFn unload = nullptr;
    mfx::MFXCreateConfigFn create_config = nullptr;
    mfx::MFXSetConfigFilterPropertyFn set_config_filter_property = nullptr;
    mfx::MFXEnumImplementationsFn enum_implementations = nullptr;
    mfx::MFXCreateSessionFn create_session = nullptr;
    mfx::MFXDispReleaseImplDescriptionFn release_impl_description = nullptr;
    mfx::MFXQueryAdaptersFn query_adapters = nullptr;
    mfx::MFXQueryAdaptersDecodeFn query_adapters_decode = nullptr;
    mfx::MFXQueryAdaptersNumberFn query_adapters_number = nullptr;
    mfx::MFXInitFn init = nullptr;
    mfx::MFXCloseFn close = nullptr;
    mfx::MFXQueryIMPLFn query_impl = nullptr;
    mfx::MFXQueryVersionFn query_version = nullptr;
    mfx::MFXVideoCORE_SetHandleFn set_handle = nullptr;
    mfx::MFXVideoDECODE_QueryFn decode_query = nullptr;
    mfx::MFXVideoDECODE_InitFn decode_init = nullptr;
    mfx::MFXVideoDECODE_CloseFn decode_close = nullptr;
    mfx::MFXVideoDECODE_QueryIOSurfFn decode_query_io_surf = nullptr;
    mfx::MFXVideoDECODE_GetVideoParamFn decode_get_video_param = nullptr;
    mfx::MFXVideoDECODE_DecodeFrameAsyncFn decode_frame_async = nullptr;
    mfx::MFXVideoDECODE_DecodeHeaderFn decode_header = nullptr;
    mfx::MFXVideoCORE_SyncOperationFn sync_operation = nullptr;
  };

  bool ResolveDispatcherEntryPoints();
  bool ResolveCommonEntryPoints();
  bool OpenVplSession();
  bool OpenMediaSdkSession();

  // Sets the decoder up from this unit; false leaves it uninitialised.
  bool SetUp(const std::uint8_t* data, std::int32_t size);
  // Copies the in-band sets and then the unit to the start of the bitstream buffer; false when
  // they do not fit (the sets then wait for the next unit).
  bool LoadUnit(const std::uint8_t* data, std::int32_t size);
  // One decode of the loaded bitstream. Returns the status of the runtime's decode call (after
  // the drain), and the picture's surface through `out` when a picture was synchronised.
  mfx::mfxStatus DecodeLoaded(mfx::mfxFrameSurface1** out);
  // Points the planes at the picture in `surface` (repacked when needed) and reports it.
  void HandOn(const mfx::mfxFrameSurface1* surface);
  void ReportSize(std::int32_t width, std::int32_t height);
  void FreeBuffers();

  std::unique_ptr<platform::DynamicLibrary> library_;
  bool loaded_ = false;
  Dispatcher dispatcher_ = kNone;
  EntryPoints api_;

  mfx::mfxLoader loader_ = nullptr;
  mfx::mfxSession session_ = nullptr;
  bool initialised_ = false;
  bool unit_pending_ = true;  // the bitstream buffer already holds the unit being decoded
  // H.264 sets that arrived in band (00 00 00 01 + NAL unit each), for the next unit; and the
  // newest SPS and PPS, which `config` points at once one has come.
  std::vector<std::uint8_t> in_band_;
  std::vector<std::uint8_t> newest_sps_, newest_pps_;
  mfx::mfxBitstream bitstream_{};
  std::unique_ptr<std::uint8_t[]> bitstream_data_;  // kBitstreamCapacity bytes once set up
  mfx::mfxSyncPoint sync_point_ = nullptr;
  mfx::mfxVideoParam params_{};

  std::unique_ptr<std::uint8_t[]> surface_memory_;  // surface_count_ * frame_bytes_
  std::vector<std::unique_ptr<mfx::mfxFrameSurface1>> surfaces_;
  std::uint16_t surface_count_ = 0;
  std::uint32_t surface_width_ = 0;   // W: allocation width in pixels == pitch in bytes
  std::uint32_t surface_height_ = 0;  // H: allocation height in rows
  std::size_t frame_bytes_ = 0;       // W * H * 3 / 2

  std::vector<std::uint8_t> picture_;  // repacked NV12 when a surface cannot be handed on as is
  std::int32_t reported_width_ = 0;    // pixels, as last reported to the callback
  std::int32_t reported_height_ = 0;
};

}  // namespace quorix::video
