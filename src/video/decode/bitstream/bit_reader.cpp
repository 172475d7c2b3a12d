/*
 * Reads single bits, fixed-width fields and Exp-Golomb codes through one cursor, the reader's
 * position, so calls must follow the order of the syntax. The larger reads fetch their bits
 * through ReadBit, whose end check keeps them inside the buffer.
 */
#include "video/decode/bitstream/bit_reader.h"

#include <climits>

namespace quorix::video {

namespace {

std::int32_t EndBit(const BitReader& reader) {
  // Null data counts as zero bits, so a reader without a buffer is exhausted at once.
  return reader.data == nullptr ? 0 : static_cast<std::int32_t>(reader.size) * 8;
}

}  // namespace

bool BitReaderExhausted(const BitReader& reader) {
  return reader.position < 0 || reader.position >= EndBit(reader);
}

std::uint32_t ReadBit(BitReader& reader) {
  if (BitReaderExhausted(reader)) return 0;
  const std::uint8_t byte = reader.data[reader.position >> 3];
  const std::uint32_t bit = (byte >> (7 - (reader.position & 7))) & 1u;
  ++reader.position;
  return bit;
}

std::uint32_t ReadBits(BitReader& reader, int count) {
  if (count < 0 || count > 32) return 0;
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 1) | ReadBit(reader);
  return value;
}

std::uint32_t ReadUe(BitReader& reader) {
  int zeros = 0;
  while (zeros < 32) {
    if (BitReaderExhausted(reader)) return 0;
    if (ReadBit(reader) != 0) break;
    ++zeros;
  }
  // The suffix must lie wholly inside the buffer; a code cut off by the end is no value.
  if (EndBit(reader) - reader.position < zeros) {
    reader.position = EndBit(reader);
    return 0;
  }
  const std::uint32_t suffix = ReadBits(reader, zeros);
  // With 32 zeros the shift below would be undefined, so this case returns first.
  if (zeros == 32) return suffix;
  // Bits 00101: two zeros and suffix 01 give 3 + 1 = 4.
  return ((1u << zeros) - 1u) + suffix;
}

std::int32_t ReadSe(BitReader& reader) {
  const std::uint32_t code = ReadUe(reader);
  if (code & 1u) {
    // Widened first, since adding 1 to 2^32 - 1 in 32 bits would wrap to 0.
    const std::uint64_t positive = (static_cast<std::uint64_t>(code) + 1u) / 2u;
    return positive > static_cast<std::uint64_t>(INT32_MAX) ? INT32_MAX
                                                            : static_cast<std::int32_t>(positive);
  }
  return -static_cast<std::int32_t>(code / 2u);
}

}  // namespace quorix::video
