// Base58 decoding of arbitrary text with two alphabets; whatever decodes must encode back to the
// same text (the encoding is canonical, leading zero bytes included).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quiet_stdout.h"
#include "stream/base58.h"

using namespace quorix::stream;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kAlphabets[] = {
      "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz",
      "zyxwvutsrqponmkjihgfedcbaZYXWVUTSRQPNMLKJHGFEDCBA987654321"};
  if (size == 0) return 0;
  const std::string_view alphabet = kAlphabets[data[0] & 1];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  std::vector<std::uint8_t> bytes(text.size() + 1);
  const long n = Base58Decode(alphabet, text, bytes);
  if (n < 0) return 0;
  if (!Base58Fits(n, bytes.size())) __builtin_trap();  // decoding never grows the text

  std::vector<char> again(2 * static_cast<std::size_t>(n) + 2);
  const long m = Base58Encode(std::span(bytes).first(static_cast<std::size_t>(n)), alphabet, again);
  if (m < 0 || std::string_view(again.data(), static_cast<std::size_t>(m)) != text) {
    __builtin_trap();
  }
  std::uint8_t small[8];
  Base58Decode(alphabet, text, small);  // a too-small destination must stay untouched, not overrun
  return 0;
}
