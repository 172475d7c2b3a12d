// Linux sources of the identity texts: /etc/os-release (or /usr/lib/os-release, its documented
// fallback), the kernel release from uname, and /etc/machine-id. Each text is empty when its
// source is missing; the text formats themselves are parsed by portable code.
#include "platform/device_identity.h"

#include "core/identity_text.h"

#include <sys/utsname.h>

#include <cstdio>

namespace quorix::platform {

namespace {

// Reads at most `limit` bytes of a small system file; empty when it cannot be opened.
std::string ReadSmallFile(const char* path, std::size_t limit) {
  std::string text;
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return text;
  char chunk[1024];
  while (text.size() < limit) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n == 0) break;
    text.append(chunk, n);
  }
  std::fclose(file);
  if (text.size() > limit) text.resize(limit);
  return text;
}

constexpr std::size_t kOsReleaseLimit = 64 * 1024;  // bytes; real files are well under 1 KiB

}  // namespace

std::string OperatingSystemName() {
  std::string name =
      core::PrettyNameFromOsRelease(ReadSmallFile("/etc/os-release", kOsReleaseLimit));
  if (name.empty()) {
    name = core::PrettyNameFromOsRelease(ReadSmallFile("/usr/lib/os-release", kOsReleaseLimit));
  }
  return name;
}

std::string OperatingSystemVersion() {
  struct utsname info {};
  if (uname(&info) != 0) return {};
  return core::VersionFromKernelRelease(info.release);
}

std::string RawMachineId() {
  // 255 bytes are enough for the 32 digits and a newline, and the same bound as on Windows.
  return ReadSmallFile("/etc/machine-id", 255);
}

}  // namespace quorix::platform
