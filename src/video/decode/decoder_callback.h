// How a back-end reports to its owner. VideoDecoder is the only implementation; the calls are
// plain stores made on the thread that runs Init or Decode, so no locking is involved.
#pragma once

#include <cstdint>

#include "video/decode/decoder_types.h"

namespace quorix::video {

// Why a back-end declines a stream it can parse but not hand on: the presentation takes 8-bit
// 4:2:0 only. Values are fixed; the statistics report them as text (RefusalText).
enum class StreamRefusal : std::int32_t {
  None = 0,
  HighBitDepth = 1,  // 10- or 12-bit samples
  Chroma444 = 2,
  Chroma422 = 3,
  Monochrome = 4,
};

// "10-bit or 12-bit", "4:4:4", "4:2:2", "monochrome"; "" for None.
const char* RefusalText(StreamRefusal refusal);

class DecoderCallback {
 public:
  // Slot order is fixed: destructor, SetWidth, SetHeight, GetPixelFormat, SetPixelFormat,
  // OnPictureReady, OnInputSubmitted.
  virtual ~DecoderCallback() = default;
  virtual void SetWidth(std::int32_t width) = 0;    // pixels of the picture now being delivered
  virtual void SetHeight(std::int32_t height) = 0;  // pixels
  virtual PixelFormat GetPixelFormat() = 0;
  virtual void SetPixelFormat(PixelFormat format) = 0;
  // Once per picture that a Decode call leaves in the back-end's plane members.
  virtual void OnPictureReady() = 0;
  // At the start of every Decode call, before the unit is decoded.
  virtual void OnInputSubmitted() = 0;
  // The stream is one the back-end will not deliver pictures of (from Init or Decode); no
  // picture follows until a stream it takes begins. Back-ends that never refuse do not call it.
  virtual void OnStreamRefused(StreamRefusal /*refusal*/) {}
};

}  // namespace quorix::video
