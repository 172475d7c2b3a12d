// Any bytes as the start of an AV1 temporal unit: the measure and the bounded copy into the
// session's 256-byte slot must stay inside both buffers, and "whole" must mean what it says.
#include <cstddef>
#include <cstdint>

#include "quiet_stdout.h"
#include "video/decode/bitstream/av1_sequence_header.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto count = static_cast<std::int32_t>(size > 100000 ? 100000 : size);
  std::int32_t length = -1;
  if (quorix::video::MeasureAv1SequenceHeader(data, count, &length) &&
      (length < 1 || length > count)) {
    __builtin_trap();
  }
  std::uint8_t slot[256];
  std::int32_t copied = -1;
  if (quorix::video::CopyAv1SequenceHeader(data, count, slot, sizeof slot, &copied) &&
      (copied < 1 || copied > count || copied > static_cast<std::int32_t>(sizeof slot))) {
    __builtin_trap();
  }
  return 0;
}
