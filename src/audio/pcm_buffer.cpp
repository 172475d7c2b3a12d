/*
 * Keeps pending PCM packed at the start of a fixed array: appends write at `fill_`, and Take
 * shifts the remainder down to offset 0.
 */
#include "audio/pcm_buffer.h"

#include <algorithm>
#include <cstring>

namespace quorix::audio {

bool PcmBuffer::Append(const std::uint8_t* data, std::int32_t bytes) {
  // With 191000 bytes held, 1000 more fit and 1004 are refused, leaving the buffer unchanged.
  if (bytes < 0 || fill_ + bytes > kBytes) return false;
  std::memcpy(pcm_.data() + fill_, data, static_cast<std::size_t>(bytes));
  fill_ += bytes;
  return true;
}

bool PcmBuffer::AppendSilence(std::int32_t bytes) {
  if (bytes < 0 || fill_ + bytes > kBytes) return false;
  std::memset(pcm_.data() + fill_, 0, static_cast<std::size_t>(bytes));
  fill_ += bytes;
  return true;
}

void PcmBuffer::Take(std::uint8_t* out, std::int32_t bytes) {
  const std::int32_t taken = std::clamp(bytes, 0, fill_);
  std::memcpy(out, pcm_.data(), static_cast<std::size_t>(taken));
  // Source and destination may overlap, hence memmove.
  std::memmove(pcm_.data(), pcm_.data() + taken, static_cast<std::size_t>(fill_ - taken));
  fill_ -= taken;
}

void PcmBuffer::Reset() {
  pcm_.fill(0);
  fill_ = 0;
  end_ = 0;
}

}  // namespace quorix::audio
