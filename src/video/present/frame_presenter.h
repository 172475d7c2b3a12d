// The decode-upload-draw step of the presentation thread: one access unit through the decoder
// front and, when it yields a picture, onto the surface. It keeps what the step needs from one
// unit to the next (the H.264 parameter sets the back-end holds, the picture the frame counter
// last counted) and the figures it reports (units decoded, pictures counted, the last picture).
//
// Ownership: VideoRender owns one FramePresenter, which owns the decoder front and its back-end;
// the surface is borrowed for each call.
// Threads: Select, Open and Close by the network thread while no presentation runs (Start, Stop;
// Select also between receptions); Present by the presentation thread; the figures are read by
// any thread, ForgetPicture by the network thread, TakeFrameCount by the statistics thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/mutex.h"
#include "video/decode/codec_config.h"
#include "video/decode/decoder_impl.h"
#include "video/decode/decoder_types.h"
#include "video/decode/h264_parameter_sets.h"
#include "video/decode/media_frame.h"
#include "video/decode/video_decoder.h"
#include "video/present/surface_geometry.h"
#include "video/present/video_surface.h"

namespace quorix::video {

// The last picture decoded: format and size in decoded pixels, and the letterbox rectangle it was
// drawn in (window pixels; 0 until drawn).
struct PictureFigures {
  PixelFormat pixel_format{};  // 0 before the first picture
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t display_width = 0;
  std::int32_t display_height = 0;
};

class FramePresenter {
 public:
  FramePresenter() = default;
  FramePresenter(const FramePresenter&) = delete;
  FramePresenter& operator=(const FramePresenter&) = delete;

  // Replaces VideoDecoder::CreateBackend for back-ends the decoder front cannot name (fakes in
  // tests). Only while no presentation runs.
  void set_backend_factory(std::function<std::unique_ptr<DecoderImpl>()> factory) {
    backend_factory_ = std::move(factory);
  }
  void Select(const DecoderSelection& selection) { decoder_.Select(selection); }
  const VideoDecoder& decoder() const { return decoder_; }

  // Opens the back-end for `codec` with `config` (its buffers must outlive the back-end). What it
  // opens with counts as held: repeats of those parameter sets in the stream stay out of it.
  bool Open(VideoCodecType codec, const CodecConfig& config);
  // Closes and destroys the back-end.
  void Close() { decoder_.DestroyBackend(); }

  // H.264: records an in-band SPS or PPS; a new or changed one is handed to the decoder before
  // the next slice, a repeat stays out of it.
  void AcceptParameterSet(const MediaFrame& frame);
  // Decodes `frame` by `codec`'s rules (H.264 units other than slices and parameter sets are
  // skipped) and, when it yields a picture and `draw` holds, uploads and draws it on `surface`
  // (may be null) in `orientation`. The surface is made again on any change of the picture's
  // format, size or orientation, and after a failed draw.
  void Present(MediaFrame* frame, VideoCodecType codec, bool draw, VideoSurface* surface,
               const Orientation& orientation);
  // Present in two steps, for a caller that judges the picture before drawing it: Decode runs
  // the unit through the decoder and tells whether it handed on a picture (picture_timestamp
  // then tells which), ShowPicture then treats that picture as Present would.
  bool Decode(MediaFrame* frame, VideoCodecType codec);
  void ShowPicture(bool draw, VideoSurface* surface, const Orientation& orientation) {
    ShowDecodedPicture(draw, surface, orientation);
  }
  // The timestamp of the unit the picture just handed on was decoded from (90 kHz RTP).
  std::uint32_t picture_timestamp() const {
    return decoder_.backend ? decoder_.backend->picture_timestamp : 0u;
  }
  // Whether a back-end is open to decode units.
  bool decoding() const { return decoder_.backend != nullptr; }
  // The recording's end: shows the pictures a reordering decoder still holds back, one by one.
  void Drain(VideoSurface* surface, const Orientation& orientation);
  // One such picture, for a caller that paces them: true when the decoder handed one on (then
  // picture_timestamp and ShowPicture as after Decode).
  bool DrainPicture() { return decoder_.Drain(); }

  // --- figures ---
  std::uint64_t decoded_frames() const { return decoded_frames_.load(std::memory_order_relaxed); }
  // Pictures counted since the last call (the statistics thread's frame rate).
  std::uint32_t TakeFrameCount() { return frame_counter_.exchange(0, std::memory_order_relaxed); }
  // Zeroes the unit and picture counts (Start, Stop, a new buffering round).
  void ZeroCounts();
  // The last picture; none after ForgetPicture until the next one.
  PictureFigures Picture() const;
  void ForgetPicture() { picture_round_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  bool OpenBackend();
  // The picture the decoder just handed on (if any): the surface follows it and, when `draw`,
  // draws it.
  void ShowDecodedPicture(bool draw, VideoSurface* target, const Orientation& orientation);
  // Hands the pending parameter sets to the back-end in band, or, where it takes them only when
  // opened, opens it afresh with the newest SPS and PPS. A back-end that then fails to open is
  // destroyed, so no later unit reaches it.
  void ApplyParameterSets();
  void StorePicture(PixelFormat format, std::int32_t width, std::int32_t height);
  void StoreDisplay(std::int32_t width, std::int32_t height);

  VideoDecoder decoder_;
  std::function<std::unique_ptr<DecoderImpl>()> backend_factory_;
  // Presentation thread only (Open seeds them before the presentation).
  H264ParameterSets parameter_sets_;
  // The parameter sets a back-end opened afresh mid-session was given; its configuration points
  // here, so they stay as they are while that back-end is open.
  std::vector<std::uint8_t> reopened_sps_, reopened_pps_;
  // The picture the frame counter last counted: its slices share the RTP timestamp.
  bool counted_any_ = false;
  std::uint32_t counted_timestamp_ = 0;

  // Written by the presentation thread (and zeroed while none runs); TakeFrameCount exchanges
  // the frame counter, the one field a second thread writes.
  std::atomic<std::uint64_t> decoded_frames_{0};
  std::atomic<std::uint32_t> frame_counter_{0};
  // The last picture, under picture_lock_ (presentation). ForgetPicture moves picture_round_ on
  // (network); a picture of an older round reads as none.
  struct RoundPicture {
    std::uint32_t round = 0;
    PictureFigures figures;
  };
  mutable platform::Mutex picture_lock_;
  RoundPicture picture_ QUORIX_GUARDED_BY(picture_lock_);
  std::atomic<std::uint32_t> picture_round_{0};
};

}  // namespace quorix::video
