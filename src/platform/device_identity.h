// The three identity texts every session request carries, each at most 255 bytes and empty when
// its source is missing.
#pragma once

#include <string>

namespace quorix::platform {

// Windows: the branding service's long product name; Linux: PRETTY_NAME of /etc/os-release.
std::string OperatingSystemName();
// Windows: RtlGetVersion as "%d.%d.%d"; Linux: the kernel's major.minor.patch.
std::string OperatingSystemVersion();
// Windows: the raw MachineId registry text (braces and hyphens still in); Linux: /etc/machine-id.
std::string RawMachineId();

}  // namespace quorix::platform
