#include "stream/base58.h"

#include <cstring>
#include <vector>

namespace quorix::stream {

namespace {

// Digit of `c` in `alphabet`, or -1. A linear search: alphabets are 58 characters and the texts
// decoded here are short (a stream key, a packet index).
int DigitOf(std::string_view alphabet, char c) {
  if (static_cast<unsigned char>(c) >= 0x80) return -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    if (alphabet[i] == c) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

long Base58Encode(std::span<const std::uint8_t> bytes, std::string_view alphabet,
                  std::span<char> dest) {
  if (alphabet.size() != kBase58AlphabetSize) return -1;

  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;

  // log(256) / log(58) < 1.38, so this many radix-58 digits always hold the rest of the number.
  const std::size_t rest = bytes.size() - zeros;
  std::vector<std::uint8_t> digits(rest * 138 / 100 + 1, 0);
  std::size_t used = 0;  // significant digits, stored least significant first
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    for (std::size_t j = 0; j < used; ++j) {
      carry += static_cast<unsigned>(digits[j]) << 8;
      digits[j] = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry != 0) {
      digits[used++] = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
  }

  const std::size_t length = zeros + used;
  if (length >= dest.size()) return -1;
  std::size_t out = 0;
  for (std::size_t i = 0; i < zeros; ++i) dest[out++] = alphabet[0];
  for (std::size_t j = used; j-- > 0;) dest[out++] = alphabet[digits[j]];
  dest[out] = '\0';
  return static_cast<long>(length);
}

long Base58Decode(std::string_view alphabet, std::string_view text, std::span<std::uint8_t> dest) {
  if (text.empty()) return 0;
  if (alphabet.size() != kBase58AlphabetSize) return -1;

  std::size_t zeros = 0;
  bool leading = true;
  // log(58) / log(256) < 0.733: bytes needed for the significant digits.
  std::vector<std::uint8_t> value((text.size()) * 733 / 1000 + 1, 0);
  std::size_t used = 0;  // significant bytes, least significant first
  for (char c : text) {
    const int digit = DigitOf(alphabet, c);
    if (digit < 0) return -1;
    if (leading && digit == 0) {
      ++zeros;
      continue;
    }
    leading = false;
    unsigned carry = static_cast<unsigned>(digit);
    for (std::size_t j = 0; j < used; ++j) {
      carry += static_cast<unsigned>(value[j]) * 58;
      value[j] = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
    while (carry != 0) {
      value[used++] = static_cast<std::uint8_t>(carry & 0xFF);
      carry >>= 8;
    }
  }

  const std::size_t length = zeros + used;
  if (length < dest.size()) {
    std::memset(dest.data(), 0, zeros);
    for (std::size_t j = 0; j < used; ++j) dest[zeros + j] = value[used - 1 - j];
  }
  return static_cast<long>(length);
}

}  // namespace quorix::stream
