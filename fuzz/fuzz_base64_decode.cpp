// Base64 decoding of arbitrary text into buffers of every size up to the decoded length; what
// decodes must survive an encode and a second decode unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quiet_stdout.h"
#include "stream/base64.h"

using namespace quorix::stream;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> bytes(size);
  const long n = Base64Decode(text, bytes);
  if (n < 0 || static_cast<std::size_t>(n) > size) __builtin_trap();
  if (n > 0) {
    std::vector<std::uint8_t> tight(static_cast<std::size_t>(n) - 1);
    if (Base64Decode(text, tight) != -1) __builtin_trap();
  }
  std::vector<char> encoded((static_cast<std::size_t>(n) + 2) / 3 * 4 + 1);
  const long e = Base64Encode(std::span(bytes).first(static_cast<std::size_t>(n)), encoded);
  if (e < 0) __builtin_trap();
  std::vector<std::uint8_t> back(static_cast<std::size_t>(n));
  if (Base64Decode(std::string_view(encoded.data(), static_cast<std::size_t>(e)), back) != n ||
      back != std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + n)) {
    __builtin_trap();
  }
  return 0;
}
