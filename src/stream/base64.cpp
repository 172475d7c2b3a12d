/*
 * Both directions work out the result's length first and refuse a short dest before the first
 * write, then regroup the bits between 8-bit bytes and 6-bit characters.
 */
#include "stream/base64.h"

namespace quorix::stream {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

long Base64Decode(std::string_view text, std::span<std::uint8_t> dest) {
  std::size_t chars = 0;
  while (chars < text.size() && SextetOf(text[chars]) >= 0) ++chars;

  const std::size_t tail = chars % 4;
  // Seven characters are one full group and a tail of 3: 1 * 3 + 2 = 5 bytes.
  const std::size_t length = chars / 4 * 3 + (tail > 1 ? tail - 1 : 0);
  if (length > dest.size()) return -1;

  std::size_t out = 0;
  std::uint32_t bits = 0;
  int pending = 0;  // bits collected in `bits` and not yet written
  for (std::size_t i = 0; i < chars; ++i) {
    // Written bits are not cleared; they drift upwards and fall off the top. The 0xFF mask below
    // picks out the new byte: after two characters pending is 12, so bits 4 to 11 are written and
    // 4 bits wait.
    bits = (bits << 6) | static_cast<std::uint32_t>(SextetOf(text[i]));
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      dest[out++] = static_cast<std::uint8_t>((bits >> pending) & 0xFF);
    }
  }
  // A lone final character carries 6 bits and yields no byte; `out` already agrees.
  return static_cast<long>(out);
}

long Base64Encode(std::span<const std::uint8_t> bytes, std::span<char> dest) {
  const std::size_t length = (bytes.size() + 2) / 3 * 4;
  // Equality is refused too, since the NUL needs a place: 3 bytes give 4 characters and need a
  // dest of 5.
  if (length >= dest.size()) return -1;
  std::size_t out = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    dest[out++] = kAlphabet[(group >> 18) & 0x3F];
    dest[out++] = kAlphabet[(group >> 12) & 0x3F];
    dest[out++] = n > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    dest[out++] = n > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  dest[out] = '\0';
  return static_cast<long>(length);
}

}  // namespace quorix::stream
