// Standard Base64 (A-Z, a-z, 0-9, "+", "/"), used for the SRTP key material and the H.264
// parameter sets of the session description. Pure functions: no state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorix::stream {

// Decodes `text` up to the first "=" or the first character outside the alphabet (so a "|"
// lifetime suffix or a trailing blank ends the value). Four characters give three bytes; a
// final group of k characters (k = 2 or 3) gives k - 1 bytes, and a lone final character gives
// nothing. Returns the decoded length, or -1 when the bytes would not fit in `dest` (nothing
// is written then).
long Base64Decode(std::string_view text, std::span<std::uint8_t> dest);

// Encodes `bytes` with "=" padding and a terminating NUL. Returns the text length, or -1 when
// the text and its NUL would not fit in `dest` (nothing is written then).
long Base64Encode(std::span<const std::uint8_t> bytes, std::span<char> dest);

}  // namespace quorix::stream
