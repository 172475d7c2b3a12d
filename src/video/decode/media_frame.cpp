/*
 * Copies an encoded unit into a fresh record, handing each allocation straight to a unique_ptr so
 * that an early return frees what was already made.
 */
#include "video/decode/media_frame.h"

#include <cstring>
#include <new>

namespace quorix::video {

MediaFramePtr CreateMediaFrame(std::int32_t kind, const std::uint8_t* bytes, std::int32_t size) {
  // A negative size must stop here: the casts below would turn -1 into the largest std::size_t.
  if (size < 0 || (size > 0 && bytes == nullptr)) return nullptr;
  MediaFramePtr frame(new (std::nothrow) MediaFrame());
  if (!frame) return nullptr;
  frame->kind = kind;
  // For size 0, data stays null and the record is still returned.
  if (size > 0) {
    frame->data.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
    if (!frame->data) return nullptr;
    std::memcpy(frame->data.get(), bytes, static_cast<std::size_t>(size));
  }
  frame->size = size;
  return frame;
}

}  // namespace quorix::video
