// H.264 on the CPU through the OpenH264 library. Delivers I420 pictures whose planes are the
// library's own picture buffers (valid until the next Decode or Close). Ignores adapter_luid,
// gpu_id and codec: it always decodes H.264 and needs no GPU.
#pragma once

#include <cstdint>

#include "video/decode/decoder_impl.h"

class ISVCDecoder;     // the library's decoder interface (wels/codec_api.h)
struct TagBufferInfo;  // the library's SBufferInfo

namespace quorix::video {

class OpenH264Decoder final : public DecoderImpl {
 public:
  OpenH264Decoder() = default;
  ~OpenH264Decoder() override;
  OpenH264Decoder(const OpenH264Decoder&) = delete;
  OpenH264Decoder& operator=(const OpenH264Decoder&) = delete;

  // Needs the SPS and PPS with their start codes in `config`; feeds both to the library. A
  // parameter set the library rejects does not fail Init: pictures then simply do not come until
  // valid data arrives. Fails only when the library object cannot be created or initialised.
  bool Init(DecoderCallback* callback, const CodecConfig* config) override;

  // Decodes one NAL unit (4-byte start code included). Without B-frames a picture comes with
  // the unit that completes it; with them the library hands pictures on in display order, some
  // units later (Drain takes out what it holds at the end). The size and format are reported
  // with the first picture and again whenever the stream's picture size changes, so the
  // reported width and height always describe the planes just delivered.
  void Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) override;

  // The library's next held-back picture, if any.
  bool Drain() override;

  void Close() override;

  // The library takes parameter sets in band, a new picture size included: true once the unit
  // was handed to an open decoder (the library's verdict is not needed; a set it rejects simply
  // gives no pictures until valid data arrives).
  bool FeedParameterSet(const std::uint8_t* unit, std::int32_t size) override;

 private:
  // Feeds one parameter set from the configuration or the stream.
  bool Feed(const std::uint8_t* bytes, std::uint64_t size);
  // Hands on the picture the library just wrote into out_planes, described by `info`; false
  // when there is none or it cannot be read safely.
  bool HandOn(const TagBufferInfo& info);

  ISVCDecoder* decoder_ = nullptr;    // owned; null until Init creates it
  bool size_reported_ = false;        // a size has been reported to the callback
  std::int32_t reported_width_ = 0;   // pixels, as last reported
  std::int32_t reported_height_ = 0;  // pixels, as last reported
};

}  // namespace quorix::video
