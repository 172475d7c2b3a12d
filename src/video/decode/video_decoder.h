// The per-player decoding front: holds the decoder settings the player chose, the configuration
// of the current session and the open back-end, and receives the back-end's reports.
//
// Ownership: one per player, created and destroyed with the video pipeline. It owns `backend`.
// Threads: the network thread hands it the player's choice (Select: kind, codec, adapter_luid,
// gpu_id, taken from the settings Play gave the session), writes config and calls OpenForSession
// before the presentation thread starts (and the presentation thread again, with config and
// OpenForSession or its test stand-in, when an in-band parameter-set change needs a back-end
// opened afresh: the previous one is closed first, so still only one thread uses it); the
// presentation thread calls Decode and then reads picture_count, width, height, pixel_format and
// the back-end's plane members; the stop routine runs DestroyBackend after that thread has been
// joined. Nothing here is shared by two running threads, so the members are plain values, except
// the fallback and refusal reports, which the statistics thread reads (atomics).
//
// Falling back: a GPU back-end (AMF, MFX, NVDEC) that cannot open, or that completes no picture
// for kFallbackRun units in a row, is replaced by the software decoder of the same codec
// (OpenH264 for H.264, dav1d for AV1) for the rest of the session, once. After a switch in the
// middle of a stream, units are passed over until the next key unit (IDR slice; temporal unit
// that starts with a sequence header), which the software decoder needs to start. The choice
// that failed is remembered: later sessions of the same choice open the software decoder
// directly, so a failing GPU is not retried on every reconnection; a session with another
// decoder in between makes the GPU choice count afresh. The switch is published for
// the statistics (fallen_back_from) and counted (fallback_count).
//
// Taking a picture after Decode returns: only when picture_count is exactly 1. Then
// width and height (pixels) and pixel_format describe the back-end's planes:
//   NV12: y_plane and uv_plane at row pitch Nv12Pitch(width) (== width for even widths);
//   I420: y_plane, u_plane, v_plane at y_stride / uv_stride bytes per row.
// decoder_types.h gives the row counts and chroma widths. backend->picture_timestamp is the
// timestamp of the unit the picture was decoded from, which with B-frames is not the unit just
// decoded.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "video/decode/codec_config.h"
#include "video/decode/decoder_callback.h"
#include "video/decode/decoder_impl.h"
#include "video/decode/decoder_types.h"

namespace quorix::video {

// The decoder an application chose, as Play resolves it: the back-end kind and codec from the
// decoder name and, when the codec list names a GPU for it, that GPU's identity. A value handed
// from the application's thread to the network thread.
struct DecoderSelection {
  DecoderKind kind = DecoderKind::None;
  VideoCodecType codec = VideoCodecType::None;
  // Without a GPU entry the decoder keeps the adapter it had (zero at first).
  bool has_gpu = false;
  std::uint64_t adapter_luid = 0;  // high part in the upper 32 bits
  std::array<std::uint8_t, kGpuIdSize> gpu_id{};
  std::size_t gpu_id_size = 0;  // leading bytes of gpu_id that are valid (at most kGpuIdSize)
};

class VideoDecoder final : public DecoderCallback {
 public:
  VideoDecoder() = default;
  ~VideoDecoder() override;  // closes and destroys a remaining back-end
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // A GPU back-end that completes no picture for this many units in a row is taken to have
  // failed. A working one completes a picture with every unit or every few units (one per slice
  // of a multi-slice picture), so a run this long is a failure, not a stream's shape; at 25 to
  // 30 pictures a second it costs about one second of picture before the software decoder
  // takes over.
  static constexpr int kFallbackRun = 30;

  // Creates the back-end named by `kind`, hands it gpu_id, adapter_luid and codec, and opens it
  // with a copy of `config`. Returns false when the kind has no back-end in this build or Init
  // fails; a back-end whose Init failed has been closed and stays in `backend` (never to be fed)
  // until DestroyBackend. Any back-end left from before is destroyed first. No other kind is
  // tried here.
  bool CreateBackend();

  // The start routine's open (network thread): CreateBackend, and when a GPU kind does not open
  // (or failed before with the same choice), the software decoder of `codec` instead (see
  // above). Clears the previous session's reports. False when no back-end could be opened.
  bool OpenForSession();

  // Presentation thread: decodes one unit (`size` bytes at `data`, from `frame`) through the
  // back-end, leaving picture_count and the back-end's planes as backend->Decode does, and
  // switches to the software decoder when the GPU back-end has failed. No back-end: nothing.
  void Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame);
  // Presentation thread: one picture the back-end held back, handed on as Decode would (at the
  // end of a stream). false when none was held or there is no back-end.
  bool Drain();

  // The kind that failed and was replaced this session, DecoderKind::None while the chosen
  // back-end decodes. Any thread.
  DecoderKind fallen_back_from() const { return fallen_back_from_.load(std::memory_order_relaxed); }
  // Switches made over the player's life so far, at most one per session. Any thread.
  int fallback_count() const { return fallback_count_.load(std::memory_order_relaxed); }
  // Why the back-end declines the current stream, StreamRefusal::None when it decodes. Any
  // thread.
  StreamRefusal refusal() const { return refusal_.load(std::memory_order_relaxed); }
  // The statistics' note on decoding, e.g. "DAV1D_AV1 after NVDEC_AV1 failed" or "not decoded:
  // 10-bit or 12-bit", formatted into `text` (snprintf rules); empty when there is nothing to
  // say. Returns the note's full length. Any thread.
  std::size_t FormatNote(char* text, std::size_t capacity) const;

  // The stop routine's half: closes and destroys the back-end, if any, and clears `backend`.
  void DestroyBackend();

  // Takes the player's choice: kind and codec; with a GPU, its adapter identity and the first
  // gpu_id_size bytes of gpu_id (the rest keeps what it held). Network thread, before
  // OpenForSession.
  void Select(const DecoderSelection& selection);

  // DecoderCallback: plain stores, made from inside the back-end's Init or Decode.
  void SetWidth(std::int32_t value) override { width = value; }
  void SetHeight(std::int32_t value) override { height = value; }
  PixelFormat GetPixelFormat() override { return pixel_format; }
  void SetPixelFormat(PixelFormat format) override { pixel_format = format; }
  void OnPictureReady() override { ++picture_count; }
  void OnInputSubmitted() override { picture_count = 0; }
  void OnStreamRefused(StreamRefusal refusal) override {
    refusal_.store(refusal, std::memory_order_relaxed);
  }

  CodecConfig config;                             // set by the start routine
  PixelFormat pixel_format = PixelFormat::NV12;   // set by the back-end
  DecoderKind kind = DecoderKind::None;           // set by Select
  VideoCodecType codec = VideoCodecType::None;    // set by Select
  std::uint64_t adapter_luid = 0;                 // GPU chosen by Select, high part upper 32 bits
  std::array<std::uint8_t, kGpuIdSize> gpu_id{};  // device identifier chosen by Select
  std::int32_t width = 0;                         // pixels, reported by the back-end
  std::int32_t height = 0;                        // pixels, reported by the back-end
  std::unique_ptr<DecoderImpl> backend;           // the open (or failed) back-end
  std::int32_t picture_count = 0;                 // pictures since the last input

 private:
  // Opens `backend_kind` for `codec` into `backend`; false (with the back-end closed) on failure.
  bool Open(DecoderKind backend_kind);
  // Replaces the failed GPU back-end by the software decoder of `codec`; false when there is
  // none for the codec or it does not open.
  bool FallBack();

  // Network thread (CreateBackend) and presentation thread (Decode), never at once.
  DecoderKind open_kind_ = DecoderKind::None;    // the kind in `backend`
  int units_without_picture_ = 0;                // GPU back-end: the current run
  bool awaiting_key_unit_ = false;               // after a switch mid-stream
  DecoderKind failed_kind_ = DecoderKind::None;  // the choice that failed, remembered
  VideoCodecType failed_codec_ = VideoCodecType::None;

  // Written by the threads above, read by the statistics thread.
  std::atomic<DecoderKind> fallen_back_from_{DecoderKind::None};
  std::atomic<VideoCodecType> fallen_back_codec_{VideoCodecType::None};
  std::atomic<int> fallback_count_{0};
  std::atomic<StreamRefusal> refusal_{StreamRefusal::None};
};

}  // namespace quorix::video
