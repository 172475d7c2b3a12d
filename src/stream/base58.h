// Base58 text encoding with an alphabet chosen by the caller. The request payload, the request
// signature, the stream key and the packet index each use their own 58-character alphabet, so the
// alphabet is a parameter rather than a constant. Pure functions: no state, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorix::stream {

inline constexpr std::size_t kBase58AlphabetSize = 58;

// Encodes `bytes` as a big-endian radix-58 number, one leading alphabet[0] per leading zero byte.
// The text and its terminating NUL are written to `dest` only when the text is shorter than
// dest.size(); otherwise `dest` is left exactly as it was.
// Returns the number of characters written, or -1 when the text did not fit or the alphabet is
// not 58 characters long. An empty input writes an empty text and returns 0.
long Base58Encode(std::span<const std::uint8_t> bytes, std::string_view alphabet,
                  std::span<char> dest);

// Inverse of Base58Encode. Every character must occur in `alphabet` and be below 0x80.
// Returns the decoded length (0 for an empty text), or -1 for a character outside the alphabet
// (nothing is written then). The bytes are written to `dest` only when the decoded length is
// smaller than dest.size(); the length is returned either way, so a caller that uses the bytes
// must check `result < dest.size()` first (Base58Fits does that).
long Base58Decode(std::string_view alphabet, std::string_view text, std::span<std::uint8_t> dest);

// True when a Base58Decode result says the bytes were stored in a buffer of `capacity` bytes.
inline bool Base58Fits(long decoded_length, std::size_t capacity) {
  return decoded_length >= 0 && static_cast<std::size_t>(decoded_length) < capacity;
}

}  // namespace quorix::stream
