// Portable text forms of the device identity: how the raw machine id becomes the device id, and
// how the Linux sources are read. Pure functions on caller-given text, so every rule is tested on
// every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorix::core {

// Windows MachineId registry text, e.g. "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}": the five parts
// between the opening brace, the hyphens and the closing brace, joined without separators, letter
// case as stored. Text that does not begin with "{" gives an empty id; parts after the first one
// that does not match stay empty. Each part is at most 255 bytes and the result is cut to 255.
std::string DeviceIdFromRegistryText(std::string_view raw);

// Linux /etc/machine-id: the id is taken as it is when the first line is exactly 32 hexadecimal
// digits (the file's documented form), otherwise the id is empty. A malformed or foreign file
// therefore never reaches the service half-read.
std::string DeviceIdFromMachineIdText(std::string_view raw);

// The device id for the platform the library was built for.
std::string DeviceIdFromRawMachineId(std::string_view raw);

// PRETTY_NAME of an os-release text (quotes removed, shell escapes \" \\ \$ \` undone), cut to 255
// bytes; empty when absent.
std::string PrettyNameFromOsRelease(std::string_view text);

// "major.minor.patch" from a kernel release such as "6.1.0-18-amd64" or "5.15"; a missing patch
// counts as 0. Empty when the release does not start with "major.minor".
std::string VersionFromKernelRelease(std::string_view release);

// Copies `text` into a zero-terminated buffer of `size` bytes, cut to size - 1 bytes.
void CopyBounded(std::string_view text, char* buffer, std::size_t size);

}  // namespace quorix::core
