// libFuzzer: AV1 depacketisation of a whole media connection's frames, with the real sequence
// header measurement, whose size field may claim anything.
#include "quiet_stdout.h"
#include "reception_fuzz_input.h"
#include "stream/av1_depacketizer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorix::stream::fuzzing::CheckingSink sink;
  quorix::stream::Av1Depacketizer depacketizer(&sink);
  quorix::stream::fuzzing::RunFrames(data, size, depacketizer);
  return 0;
}
