// Exp-Golomb decoding and the bounds of the bit reader.
#include "video/decode/bitstream/bit_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "bit_writer.h"

namespace quorix::video {
namespace {

using testing::BitWriter;

// The reader points into `bytes`, so the vector has to outlive it. The size is narrowed to 16
// bits: buffers must stay below 65536 bytes.
BitReader Over(const std::vector<std::uint8_t>& bytes) {
  return BitReader{bytes.data(), static_cast<std::uint16_t>(bytes.size()), 0};
}

struct UeCase {
  std::string bits;       // the whole buffer, padded with zeros to whole bytes
  std::uint32_t value;    // expected code value
  std::int32_t position;  // expected position afterwards (bits)
};

// A code with n leading zeros, up to 31, takes 2n + 1 bits and decodes to the n + 1 bits from the
// first 1 on, minus one: 00111 is 7 - 1 = 6 in 5 bits. With 32 zeros the code ends after 64 bits.
TEST(ReadUe, decodes_codes_of_every_length_and_stops_right_after_them) {
  const std::string ones31(31, '1');
  const UeCase cases[] = {
      {"1", 0, 1},
      {"010", 1, 3},
      {"011", 2, 3},
      {"00100", 3, 5},
      {"00111", 6, 5},
      {"0001000", 7, 7},
      {"000000001 11111111", 510, 17},
      // 31 leading zeros: the largest value a 32-bit code holds, 2^32 - 2.
      {std::string(31, '0') + "1" + ones31, 0xFFFFFFFEu, 63},
      // 32 leading zeros: the value is the 32-bit suffix alone.
      {std::string(32, '0') + "00000000 00000000 00000001 00000101", 0x105u, 64},
  };
  for (const UeCase& c : cases) {
    BitWriter writer;
    writer.Bits(c.bits);
    const std::vector<std::uint8_t> bytes = writer.Bytes();
    BitReader reader = Over(bytes);
    EXPECT_EQ(ReadUe(reader), c.value) << c.bits;
    // Padding does not count: after 010 the position is 3, though the buffer holds 8 bits.
    EXPECT_EQ(reader.position, c.position) << c.bits;
  }
}

TEST(ReadUe, consecutive_codes_follow_each_other_without_gaps) {
  BitWriter writer;
  // Mixed lengths put codes across byte borders: 0, 5 and 1 take 1, 5 and 3 bits, so the third
  // runs into the second byte.
  const std::uint32_t values[] = {0, 5, 1, 1000, 65535, 2, 0, 123456789};
  for (std::uint32_t v : values) writer.Ue(v);
  const std::vector<std::uint8_t> bytes = writer.Bytes();
  BitReader reader = Over(bytes);
  for (std::uint32_t v : values) EXPECT_EQ(ReadUe(reader), v);
  EXPECT_EQ(reader.position, writer.bit_count());
}

struct CutCase {
  std::vector<std::uint8_t> bytes;
  const char* what;
};

TEST(ReadUe, a_code_cut_off_by_the_end_of_the_buffer_reads_zero_and_stays_at_the_end) {
  const CutCase cases[] = {
      {{}, "empty buffer"},
      {{0x00}, "only zeros"},
      {{0x00, 0x00, 0x00, 0x00, 0x00}, "more than 32 zeros"},
      {{0x01}, "7 zeros then 1, no room for the 7 suffix bits"},
      {{0x00, 0x01, 0xFF}, "15 zeros then 1, only 8 suffix bits"},
  };
  for (const CutCase& c : cases) {
    BitReader reader = Over(c.bytes);
    EXPECT_EQ(ReadUe(reader), 0u) << c.what;
    EXPECT_EQ(reader.position, static_cast<std::int32_t>(c.bytes.size() * 8)) << c.what;
    // The failed read left the position at the end, so a repeat must give 0 again rather than
    // resume inside the buffer.
    EXPECT_EQ(ReadUe(reader), 0u) << c.what << " (again)";
  }
}

TEST(ReadSe, maps_odd_codes_to_positive_and_even_codes_to_negative_values) {
  struct SeCase {
    std::uint32_t code;
    std::int32_t value;
  };
  // Odd codes give (code + 1) / 2 and even ones -(code / 2): 253 becomes 127, 256 becomes -128.
  const SeCase cases[] = {{0, 0},
                          {1, 1},
                          {2, -1},
                          {3, 2},
                          {4, -2},
                          {253, 127},
                          {256, -128},
                          {0xFFFFFFFEu, -2147483647},
                          // (2^32 - 1 + 1) / 2 does not fit: saturated.
                          {0xFFFFFFFFu, INT32_MAX}};
  for (const SeCase& c : cases) {
    BitWriter writer;
    // Ue would write 32 zeros, a 1 and 32 more zeros here; the reader takes the 32 bits after the
    // leading zeros as the value and would see 0x80000000.
    if (c.code == 0xFFFFFFFFu) {
      writer.Bits(std::string(32, '0')).U(32, c.code);  // the only form of this code
    } else {
      writer.Ue(c.code);
    }
    const std::vector<std::uint8_t> bytes = writer.Bytes();
    BitReader reader = Over(bytes);
    EXPECT_EQ(ReadSe(reader), c.value) << c.code;
  }
}

TEST(BitReader, reads_nothing_beyond_its_buffer) {
  const std::vector<std::uint8_t> bytes = {0xA5};
  BitReader reader = Over(bytes);
  EXPECT_EQ(ReadBits(reader, 4), 0xAu);
  EXPECT_EQ(ReadBits(reader, 8), 0x50u);  // 0101 then four bits past the end as 0
  // Only the four real bits move the position, which stops at 8 instead of reaching 12.
  EXPECT_EQ(reader.position, 8);
  EXPECT_TRUE(BitReaderExhausted(reader));
  EXPECT_EQ(ReadBit(reader), 0u);
  EXPECT_EQ(reader.position, 8);

  // Counts outside 0..32 read nothing.
  BitReader fresh = Over(bytes);
  EXPECT_EQ(ReadBits(fresh, 33), 0u);
  EXPECT_EQ(ReadBits(fresh, -1), 0u);
  EXPECT_EQ(fresh.position, 0);

  // A reader without bytes, or with a position moved outside, reads zeros.
  BitReader no_data{nullptr, 100, 0};
  // The stated size of 100 would admit this read; the null pointer alone has to turn it into
  // zeros.
  EXPECT_EQ(ReadBits(no_data, 16), 0u);
  EXPECT_EQ(no_data.position, 0);
  BitReader negative{bytes.data(), 1, -3};
  EXPECT_EQ(ReadBit(negative), 0u);
  // The position stays as it was set, neither advanced nor pulled back to 0.
  EXPECT_EQ(negative.position, -3);
}

}  // namespace
}  // namespace quorix::video
