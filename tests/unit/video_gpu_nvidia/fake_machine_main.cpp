// Test entry point. The product loads the NVIDIA runtimes by bare file name, so which fake
// machine a test process sees is chosen by the library search path, and that is read only when a
// process starts: on Linux the program re-executes itself once with the complete fake machine on
// LD_LIBRARY_PATH. A process started with QUORIX_FAKE_NVIDIA_REPORT set (see
// nvidia_runtime_loading_test.cpp) prints one machine report instead of running the tests.
// Windows finds the fake DLLs next to the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace quorix::video::testing {
// nvidia_runtime_loading_test.cpp; a program without those cases has none to print.
#if defined(QUORIX_NO_MACHINE_REPORT)
int PrintMachineReport() { return 2; }
#else
int PrintMachineReport();
#endif
}  // namespace quorix::video::testing

int main(int argc, char** argv) {
#if !defined(_WIN32)
  if (std::getenv("QUORIX_FAKE_NVIDIA_REPORT") != nullptr) {
    return quorix::video::testing::PrintMachineReport();
  }
  if (std::getenv("QUORIX_FAKE_NVIDIA_MACHINE") == nullptr) {
    std::string path = QUORIX_FAKE_NVIDIA_MACHINES_DIR "/complete";
    if (const char* old = std::getenv("LD_LIBRARY_PATH"); old != nullptr && old[0] != '\0') {
      path += ":";
      path += old;
    }
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    setenv("QUORIX_FAKE_NVIDIA_MACHINE", "complete", 1);
    execv("/proc/self/exe", argv);
    std::perror("re-executing the test program");
    return 1;
  }
#endif
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
