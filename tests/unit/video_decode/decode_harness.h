// Drives a VideoDecoder the way the presentation thread does and collects the pictures it takes.
#pragma once

#include <cstdint>
#include <vector>

#include "video/decode/video_decoder.h"

namespace quorix::video::testing {

struct TakenPicture {
  int width = 0;   // pixels, as reported to the decoder front
  int height = 0;  // pixels
  PixelFormat format = PixelFormat::NV12;
  std::vector<std::uint8_t> i420;  // the planes packed without padding (Y, then Cb, then Cr)
};

// Packs the back-end's current I420 planes, reading exactly what the presentation thread reads:
// height rows of width bytes at y_stride, ChromaRows(height) rows of ChromaWidth(width) bytes at
// uv_stride.
std::vector<std::uint8_t> PackI420(const DecoderImpl& backend, int width, int height);

// Decodes one unit through the open back-end. Returns the picture_count it left and, when that is
// exactly 1, appends the picture to `pictures`.
int DecodeUnit(VideoDecoder& decoder, const std::vector<std::uint8_t>& unit,
               std::vector<TakenPicture>& pictures);

}  // namespace quorix::video::testing
