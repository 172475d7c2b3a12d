// The library writes its few diagnostic lines to standard output; an input that reaches one of
// them runs millions of times in a fuzzing session and would fill the disk with the log.
// libFuzzer reports on standard error, which stays as it is. Each target calls this once from
// LLVMFuzzerInitialize.
#pragma once

#include <cstdio>

namespace quorix::fuzz {

inline void QuietStdout() {
  std::fflush(stdout);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::fclose(stdout);
}

}  // namespace quorix::fuzz
