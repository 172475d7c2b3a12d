// The per-player decoding front: holds the decoder settings the player chose, the configuration
// of the current session and the open back-end, and receives the back-end's reports.
//
// Ownership: one per player, created and destroyed with the video pipeline. It owns `backend`.
// Threads: the network thread hands it the player's choice (Select: kind, codec, adapter_luid,
// gpu_id, taken from the settings Play gave the session), writes config and calls CreateBackend
// before the presentation thread starts; the presentation thread calls backend->Decode and then
// reads picture_count, width, height, pixel_format and the back-end's plane members; the stop
// routine runs DestroyBackend after that thread has been joined. Nothing here is shared by two
// running threads, so the members are plain values.
//
// Taking a picture after backend->Decode returns: only when picture_count is exactly 1. Then
// width and height (pixels) and pixel_format describe the back-end's planes:
//   NV12: y_plane and uv_plane at row pitch Nv12Pitch(width) (== width for even widths);
//   I420: y_plane, u_plane, v_plane at y_stride / uv_stride bytes per row.
// decoder_types.h gives the row counts and chroma widths.
#pragma once

#include <array>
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

  // Creates the back-end named by `kind`, hands it gpu_id, adapter_luid and codec, and opens it
  // with a copy of `config`. Returns false when the kind has no back-end in this build or Init
  // fails; a back-end whose Init failed has been closed and stays in `backend` (never to be fed)
  // until DestroyBackend. Must find `backend` empty (the stop routine ran before). No fallback to
  // another kind is tried.
  bool CreateBackend();

  // The stop routine's half: closes and destroys the back-end, if any, and clears `backend`.
  void DestroyBackend();

  // Takes the player's choice: kind and codec; with a GPU, its adapter identity and the first
  // gpu_id_size bytes of gpu_id (the rest keeps what it held). Network thread, before
  // CreateBackend.
  void Select(const DecoderSelection& selection);

  // DecoderCallback: plain stores, made from inside the back-end's Init or Decode.
  void SetWidth(std::int32_t value) override { width = value; }
  void SetHeight(std::int32_t value) override { height = value; }
  PixelFormat GetPixelFormat() override { return pixel_format; }
  void SetPixelFormat(PixelFormat format) override { pixel_format = format; }
  void OnPictureReady() override { ++picture_count; }
  void OnInputSubmitted() override { picture_count = 0; }

  CodecConfig config;                                // set by the start routine
  PixelFormat pixel_format = PixelFormat::NV12;      // set by the back-end
  DecoderKind kind = DecoderKind::None;              // set by Select
  VideoCodecType codec = VideoCodecType::None;       // set by Select
  std::uint64_t adapter_luid = 0;                    // GPU chosen by Select, high part upper 32 bits
  std::array<std::uint8_t, kGpuIdSize> gpu_id{};     // device identifier chosen by Select
  std::int32_t width = 0;                            // pixels, reported by the back-end
  std::int32_t height = 0;                           // pixels, reported by the back-end
  std::unique_ptr<DecoderImpl> backend;              // the open (or failed) back-end
  std::int32_t picture_count = 0;                    // pictures since the last input
};

}  // namespace quorix::video
