#include "core/identity_text.h"

#include <cstdio>
#include <cstring>

namespace quorix::core {

namespace {

constexpr std::size_t kTextMax = 255;  // bytes of an identity text without its terminator

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void CopyBounded(std::string_view text, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n != 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

std::string DeviceIdFromRegistryText(std::string_view raw) {
  // Only the first 255 bytes of the value are looked at, and the scan needs a terminated text.
  char value[kTextMax + 1];
  CopyBounded(raw, value, sizeof value);

  // Every part buffer holds 256 bytes, so each conversion is limited to 255 characters: a width
  // of 256 would let a long part write its terminator one byte past the buffer.
  char part[5][kTextMax + 1] = {};
  std::sscanf(value, "{%255[^-]-%255[^-]-%255[^-]-%255[^-]-%255[^}]}", part[0], part[1], part[2],
              part[3], part[4]);

  // The five parts joined back to back, cut to 255 bytes as the "%s%s%s%s%s" format into a
  // 256-byte buffer would be.
  std::string joined;
  for (const char* text : part) joined += text;
  if (joined.size() > kTextMax) joined.resize(kTextMax);
  return joined;
}

std::string DeviceIdFromMachineIdText(std::string_view raw) {
  const std::size_t end = raw.find('\n');
  std::string_view line = raw.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() != 32) return {};
  for (char c : line) {
    if (!IsHexDigit(c)) return {};
  }
  return std::string(line);
}

std::string DeviceIdFromRawMachineId(std::string_view raw) {
#if defined(_WIN32)
  return DeviceIdFromRegistryText(raw);
#else
  return DeviceIdFromMachineIdText(raw);
#endif
}

std::string PrettyNameFromOsRelease(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.substr(0, kKey.size()) != kKey) continue;

    std::string_view value = line.substr(kKey.size());
    std::string out;
    char quote = 0;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      quote = value.front();
      value.remove_prefix(1);
    }
    for (std::size_t i = 0; i < value.size() && out.size() < kTextMax; ++i) {
      const char c = value[i];
      if (quote != 0 && c == quote) break;
      if (c == '\\' && quote != '\'' && i + 1 < value.size() &&
          std::strchr("\"\\$`", value[i + 1]) != nullptr) {
        out.push_back(value[++i]);
        continue;
      }
      out.push_back(c);
    }
    return out;
  }
  return {};
}

std::string VersionFromKernelRelease(std::string_view release) {
  long numbers[3] = {0, 0, 0};
  std::size_t pos = 0;
  int parsed = 0;
  while (parsed < 3) {
    if (pos >= release.size() || !IsDigit(release[pos])) break;
    long value = 0;
    while (pos < release.size() && IsDigit(release[pos])) {
      // Kernel numbers are small; stop growing rather than overflow on a hostile text.
      if (value < 100000000) value = value * 10 + (release[pos] - '0');
      ++pos;
    }
    numbers[parsed++] = value;
    if (pos >= release.size() || release[pos] != '.') break;
    ++pos;
  }
  if (parsed < 2) return {};
  char text[kTextMax + 1];
  std::snprintf(text, sizeof text, "%ld.%ld.%ld", numbers[0], numbers[1], numbers[2]);
  return text;
}

}  // namespace quorix::core
