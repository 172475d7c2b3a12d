// The interface every decoder back-end implements. Back-ends decode synchronously: one Decode
// consumes one access unit and, when that completes a picture, leaves it in system memory (NV12
// or I420 planes, see decoder_types.h) before it returns. No back-end holds pictures back.
//
// Threads: Init runs on the session's network thread before the presentation thread starts, or
// on the presentation thread when an in-band parameter-set change opens a back-end afresh;
// Decode and FeedParameterSet run only on the presentation thread; Close and destruction run on the
// stopping thread after the presentation thread has been joined. A back-end is never used by two
// threads at once and takes no locks.
#pragma once

#include <array>
#include <cstdint>

#include "video/decode/codec_config.h"
#include "video/decode/decoder_callback.h"
#include "video/decode/decoder_types.h"
#include "video/decode/media_frame.h"

namespace quorix::video {

inline constexpr std::size_t kGpuIdSize = 256;  // bytes of a GPU's device identifier block

class DecoderImpl {
 public:
  // Slot order is fixed: destructor, Init, Decode, Close.
  //
  // Releases what the constructor acquired (vendor library handles). Close has already run.
  virtual ~DecoderImpl() = default;

  // Stores `callback` (borrowed, it outlives the back-end), opens the codec on the GPU named by
  // adapter_luid / gpu_id and prepares decoding of `codec` with `config` (read during the call;
  // the bytes it points at stay valid while the back-end is open). May already report size and
  // format when the configuration tells them. Returns false on any failure; the caller then
  // calls Close.
  virtual bool Init(DecoderCallback* callback, const CodecConfig* config) = 0;

  // Calls OnInputSubmitted, then decodes `size` bytes at `data` (one access unit; the bytes are
  // read during the call only). A completed picture sets the plane members and picture_timestamp,
  // reports a size or format that became known or changed, and calls OnPictureReady. Of `frame`
  // (may be null) only rtp_timestamp is read: the unit's timestamp, which goes with the picture
  // the unit completes however late the back-end hands it on (0 without a frame). Failures are
  // silent: no picture.
  virtual void Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) = 0;

  // Releases every codec resource. Safe to call more than once and on a back-end whose Init
  // failed or never ran.
  virtual void Close() = 0;

  // (After the four fixed slots.) Hands an H.264 parameter set that arrived in band (00 00 00 01
  // + SPS or PPS NAL unit, read during the call) to an open decoder that can take it so. false
  // (the default) means the back-end takes parameter sets only through Init: the caller opens it
  // afresh with a configuration that holds the new sets.
  virtual bool FeedParameterSet(const std::uint8_t* unit, std::int32_t size) {
    (void)unit;
    (void)size;
    return false;
  }

  // Hands on a picture held back for reordering (H.264 with B-frames: a picture may come out
  // only once later units arrived), as Decode would, when the stream has ended and no unit will
  // push it out. false (the default, and when nothing is held) means no picture came.
  virtual bool Drain() { return false; }

  // The last picture, read by the presentation thread right after Decode. The planes point into
  // memory the back-end owns and stay valid until the next Decode or Close.
  std::uint8_t* y_plane = nullptr;
  std::uint8_t* u_plane = nullptr;                            // I420 only
  std::uint8_t* v_plane = nullptr;                            // I420 only
  std::uint8_t* uv_plane = nullptr;                           // NV12 only
  std::uint8_t* out_planes[3] = {nullptr, nullptr, nullptr};  // scratch for software decoders
  // The chosen GPU: LUID with the high part in the upper 32 bits; device identifier block whose
  // first 16 bytes are the CUDA device UUID for NVIDIA.
  std::uint64_t adapter_luid = 0;
  std::array<std::uint8_t, kGpuIdSize> gpu_id{};
  // The 90 kHz RTP timestamp of the unit the last picture was decoded from. A stream with
  // B-frames is stamped with presentation times that go back and forth in decoding order, and
  // the back-end hands its pictures on in display order: this, not the last unit's timestamp,
  // tells when the picture is due.
  std::uint32_t picture_timestamp = 0;
  std::int32_t y_stride = 0;   // I420 only: bytes per luma row
  std::int32_t uv_stride = 0;  // I420 only: bytes per Cb or Cr row
  CodecConfig config;          // kept by back-ends that need the configuration after Init
  VideoCodecType codec = VideoCodecType::None;
  DecoderCallback* callback = nullptr;  // the owning VideoDecoder; not owned
};

}  // namespace quorix::video
