// AV1 on the CPU through the dav1d library. Delivers I420 pictures whose planes are dav1d's own
// picture buffers, held by this back-end until the next Decode or Close. Ignores adapter_luid and
// gpu_id: it needs no GPU.
//
// Threads: dav1d runs kThreads worker threads of its own per decoder, created by Init and joined
// by Close. A video wall runs 16 players in one process, so the count is small and fixed instead
// of dav1d's default of one per core (16 players x 15 cores would be 240 threads fighting over
// 15 cores). With a frame delay of 1 those threads share the work of one picture (tiles, loop
// filters), so every temporal unit still leaves its picture before Decode returns, as the
// presentation expects. Init, Decode and Close follow the DecoderImpl rules otherwise.
//
// What it refuses (OnStreamRefused, no pictures until a stream it takes begins): sequences of
// more than 8 bits per sample, and 4:4:4, 4:2:2 or monochrome sequences; the presentation shows
// 8-bit 4:2:0 only. Frames larger than kMaxFramePixels are not decoded (dav1d refuses them), so a
// corrupt size field cannot make it allocate gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "video/decode/decoder_impl.h"

struct Dav1dContext;
struct Dav1dPicture;

namespace quorix::video {

class Dav1dDecoder final : public DecoderImpl {
 public:
  static constexpr int kThreads = 2;        // dav1d worker threads per decoder
  static constexpr int kMaxFrameDelay = 1;  // pictures in flight: 1 = none held back
  static constexpr unsigned kMaxFramePixels = 8192u * 4352u;  // largest AV1 level 6.x frame

  Dav1dDecoder();
  ~Dav1dDecoder() override;
  Dav1dDecoder(const Dav1dDecoder&) = delete;
  Dav1dDecoder& operator=(const Dav1dDecoder&) = delete;

  // Opens a dav1d decoder. The sequence header of `config`, when there is one, is only looked at
  // (a refused format is reported at once); decoding starts with the first unit that carries
  // one. Fails only when dav1d cannot be opened.
  bool Init(DecoderCallback* callback, const CodecConfig* config) override;

  // Decodes the OBUs of one temporal unit (no start codes). The size and format are reported
  // with the first picture and whenever the picture size changes (a new sequence header).
  void Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) override;

  void Close() override;

 private:
  // Looks for a sequence header in `size` bytes at `data`; when one is there, decides whether
  // its stream is taken and reports a change of that verdict. Returns the verdict in force.
  StreamRefusal CheckSequence(const std::uint8_t* data, std::size_t size);
  void Refuse(StreamRefusal refusal);
  // Takes over one picture from dav1d: checks its format and strides, holds it, fills the
  // plane members and reports it. A picture that cannot be handed on is released.
  void TakePicture(Dav1dPicture& picture);
  void ReleaseHeldPicture();

  Dav1dContext* context_ = nullptr;              // owned; null until Init opens it
  std::unique_ptr<Dav1dPicture> held_;           // the picture the planes point into (may be empty)
  StreamRefusal refusal_ = StreamRefusal::None;  // verdict on the current sequence
  std::int32_t reported_width_ = 0;              // pixels, as last reported; 0 before the first
  std::int32_t reported_height_ = 0;
};

}  // namespace quorix::video
