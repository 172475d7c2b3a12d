// libFuzzer: AV1 depacketisation of a whole media connection's frames. The measurement claims
// whatever the OBU's size byte says, as a real one may, so the bound checks on the sequence
// header copy are exercised.
#include "reception_fuzz_input.h"
#include "stream/av1_depacketizer.h"

namespace {

void MeasureFromSizeByte(const std::uint8_t* data, std::uint32_t count, std::uint32_t* result) {
  if (count >= 2 && ((data[0] >> 3) & 0x0F) == 1) *result = 2u + data[1] * 3u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorix::stream::fuzzing::CheckingSink sink;
  quorix::stream::Av1Depacketizer depacketizer(&sink, &MeasureFromSizeByte);
  quorix::stream::fuzzing::RunFrames(data, size, depacketizer);
  return 0;
}
