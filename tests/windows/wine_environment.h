// What a Wine prefix tells a Windows program about the system: the version the kernel reports
// and the machine id value in the registry. Used by the Wine runner's probe and its self-test.
#pragma once

#include <optional>
#include <string>

namespace quorix::wine {

struct SystemVersion {
  unsigned long major = 0;
  unsigned long minor = 0;
  unsigned long build = 0;
};

// RtlGetVersion from the already loaded ntdll; nullopt when the export is missing.
std::optional<SystemVersion> QuerySystemVersion();

// HKLM\SOFTWARE\Microsoft\SQMClient "MachineId" as text (64-bit registry view); nullopt when the
// key or the value is absent or not a string.
std::optional<std::string> QueryMachineId();

// Whether the system's branding library can be loaded (Wine 8 ships none).
bool BrandingLibraryPresent();

}  // namespace quorix::wine
