// Most-significant-bit-first reading of H.264 RBSP bytes, with the Exp-Golomb codes ue(v) and
// se(v). Every read is bounded by the buffer: a bit at or beyond size x 8 reads as 0 and does not
// move the position, so a short or hostile buffer gives zeros, never a read outside it.
// Plain values; not shared between threads.
#pragma once

#include <cstdint>

namespace quorix::video {

struct BitReader {
  const std::uint8_t* data = nullptr;  // RBSP bytes (emulation prevention already removed)
  std::uint16_t size = 0;              // bytes in data
  std::int32_t position = 0;           // next bit, counted from the top bit of byte 0
};

// True once `position` has reached the end of the buffer (or lies outside it).
bool BitReaderExhausted(const BitReader& reader);

// One bit; 0 past the end.
std::uint32_t ReadBit(BitReader& reader);

// `count` bits (0 to 32) as an unsigned value, first bit most significant. Bits past the end
// read as 0; a count outside 0..32 reads nothing and gives 0.
std::uint32_t ReadBits(BitReader& reader, int count);

// Unsigned Exp-Golomb code: up to 32 leading zero bits up to and including the first 1 bit, then
// as many suffix bits; the value is 2^zeros - 1 + suffix (with 32 zeros the suffix alone). A code
// that runs past the end of the buffer gives 0 and leaves the position at the end.
std::uint32_t ReadUe(BitReader& reader);

// Signed Exp-Golomb code: ue code k maps to (k + 1) / 2 when odd and -(k / 2) when even. The one
// code whose value does not fit (k = 2^32 - 1) saturates at INT32_MAX.
std::int32_t ReadSe(BitReader& reader);

}  // namespace quorix::video
