// Prints the Windows-side facts of the current Wine prefix, one "name value" per line:
//   version <major>.<minor>.<build> | version none
//   machineid <text> | machineid none
//   winbrand present | winbrand absent
// Exit status 0 unless the output could not be written.
#include <cstdio>

#include "wine_environment.h"

int main() {
  using namespace quorix::wine;
  int failures = 0;
  if (auto version = QuerySystemVersion()) {
    failures +=
        std::printf("version %lu.%lu.%lu\n", version->major, version->minor, version->build) < 0;
  } else {
    failures += std::printf("version none\n") < 0;
  }
  if (auto id = QueryMachineId()) {
    failures += std::printf("machineid %s\n", id->c_str()) < 0;
  } else {
    failures += std::printf("machineid none\n") < 0;
  }
  failures += std::printf("winbrand %s\n", BrandingLibraryPresent() ? "present" : "absent") < 0;
  return std::fflush(stdout) == 0 && failures == 0 ? 0 : 1;
}
