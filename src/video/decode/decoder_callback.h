// How a back-end reports to its owner. VideoDecoder is the only implementation; the calls are
// plain stores made on the thread that runs Init or Decode, so no locking is involved.
#pragma once

#include <cstdint>

#include "video/decode/decoder_types.h"

namespace quorix::video {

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
};

}  // namespace quorix::video
