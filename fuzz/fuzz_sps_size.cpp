// Any bytes as an SPS, both as RBSP behind a bit reader and as a whole NAL unit: the reader must
// stay inside the buffer, end in bounded time, and give either a plausible size or 0 x 0.
#include <cstddef>
#include <cstdint>

#include "quiet_stdout.h"
#include "video/decode/bitstream/sps_reader.h"

namespace {

void CheckResult(bool ok, std::int32_t width, std::int32_t height) {
  using quorix::video::kMaxSpsPictureSide;
  const bool plausible =
      width >= 1 && height >= 1 && width <= kMaxSpsPictureSide && height <= kMaxSpsPictureSide;
  if (ok != plausible || (!ok && (width != 0 || height != 0))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorix::video::BitReader reader{data, static_cast<std::uint16_t>(size > 65535 ? 65535 : size), 0};
  std::int32_t width = -1;
  std::int32_t height = -1;
  CheckResult(quorix::video::ReadSpsSize(reader, &width, &height), width, height);

  width = height = -1;
  CheckResult(quorix::video::ReadSpsSizeFromNal(data, size, &width, &height), width, height);
  return 0;
}
