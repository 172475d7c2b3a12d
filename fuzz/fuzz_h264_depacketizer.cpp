// libFuzzer: H.264 depacketisation of a whole media connection's frames.
#include "reception_fuzz_input.h"
#include "stream/h264_depacketizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorix::stream::fuzzing::CheckingSink sink;
  quorix::stream::H264Depacketizer depacketizer(&sink);
  quorix::stream::fuzzing::RunFrames(data, size, depacketizer);
  return 0;
}
