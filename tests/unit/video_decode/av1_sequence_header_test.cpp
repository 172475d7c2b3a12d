// Recognising and measuring the sequence header OBU at the start of an AV1 temporal unit.
#include "video/decode/bitstream/av1_sequence_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace quorix::video {
namespace {

using Bytes = std::vector<std::uint8_t>;

// OBU header byte: forbidden bit 0, obu_type (4 bits), extension flag, has-size flag, reserved.
constexpr std::uint8_t ObuHeader(int type, bool extension, bool has_size) {
  return static_cast<std::uint8_t>((type << 3) | (extension ? 0x04 : 0) | (has_size ? 0x02 : 0));
}

Bytes Concat(Bytes head, std::size_t payload_bytes, std::uint8_t fill = 0x5A) {
  head.insert(head.end(), payload_bytes, fill);
  return head;
}

constexpr std::int32_t kUntouched = -12345;

struct MeasureCase {
  const char* name;
  Bytes bytes;
  std::int32_t length;  // stored length
  bool whole;           // the OBU lies within the input
};

std::vector<MeasureCase> MeasureCases() {
  const std::uint8_t seq = ObuHeader(1, false, true);
  const std::uint8_t seq_ext = ObuHeader(1, true, true);
  const std::uint8_t seq_bare = ObuHeader(1, false, false);
  const std::uint8_t seq_bare_ext = ObuHeader(1, true, false);
  return {
      // 0x0A: type 1 with a size field; 0x0B: leb128 size 11; then the 11 payload bytes.
      {"size_field_11", Concat({0x0A, 0x0B}, 11), 13, true},
      {"followed_by_more_obus", Concat(Concat({seq, 0x03}, 3), 40, 0x12), 5, true},
      {"extension_byte", Concat({seq_ext, 0x28, 0x04}, 4), 7, true},
      // 129 = 0x81 0x01 in leb128: two size bytes.
      {"two_byte_size", Concat({seq, 0x81, 0x01}, 129), 132, true},
      {"empty_payload", {seq, 0x00}, 2, true},
      // Without a size field the OBU runs to the end of the buffer: the whole buffer is its
      // length, header and extension byte included.
      {"no_size_field", Concat({seq_bare}, 9), 10, true},
      {"no_size_field_with_extension", Concat({seq_bare_ext, 0x10}, 9), 11, true},
      {"no_size_field_header_only", {seq_bare}, 1, true},
      // Malformed or cut-off input: the length is still stored, but the OBU is not whole.
      {"size_claims_more_than_input", Concat({seq, 0x20}, 3), 34, false},
      {"size_field_cut_off", {seq, 0x80}, 1, false},
      {"size_field_missing", {seq}, 1, false},
      {"extension_byte_missing", {seq_ext}, 2, false},
      {"extension_byte_missing_no_size", {seq_bare_ext}, 1, false},
      {"eight_continuation_bytes",
       {seq, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       9,
       false},
      // 2^35 - 1 bytes: beyond what an OBU size may be; the length saturates.
      {"size_beyond_32_bits", {seq, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, INT32_MAX, false},
      // 0x7FFFFFF6 bytes claimed: 1 + 5 + that still fits a 32-bit length.
      {"size_near_int32_max", {seq, 0xF6, 0xFF, 0xFF, 0xFF, 0x07}, 2147483644, false},
  };
}

TEST(MeasureAv1SequenceHeader, measures_the_whole_obu_and_says_whether_the_input_holds_it) {
  for (const MeasureCase& c : MeasureCases()) {
    std::int32_t length = kUntouched;
    ::testing::internal::CaptureStdout();
    const bool whole = MeasureAv1SequenceHeader(c.bytes.data(),
                                                static_cast<std::int32_t>(c.bytes.size()), &length);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
    EXPECT_EQ(whole, c.whole) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
  }
}

TEST(MeasureAv1SequenceHeader, other_obu_types_print_the_error_line_and_leave_the_result) {
  struct TypeCase {
    Bytes bytes;
    const char* line;
  };
  const TypeCase cases[] = {
      {{ObuHeader(2, false, true), 0x00}, "Error: Not a Sequence Header OBU (Type: 2)\n"},
      {Concat({ObuHeader(6, false, true), 0x05}, 5),
       "Error: Not a Sequence Header OBU (Type: 6)\n"},
      {{ObuHeader(15, true, false), 0x00}, "Error: Not a Sequence Header OBU (Type: 15)\n"},
      {{ObuHeader(0, false, false)}, "Error: Not a Sequence Header OBU (Type: 0)\n"},
      // The forbidden bit does not change the type read.
      {{static_cast<std::uint8_t>(0x80 | ObuHeader(3, false, true)), 0x00},
       "Error: Not a Sequence Header OBU (Type: 3)\n"},
      // No bytes at all: the header reads as 0.
      {{}, "Error: Not a Sequence Header OBU (Type: 0)\n"},
  };
  for (const TypeCase& c : cases) {
    std::int32_t length = kUntouched;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(MeasureAv1SequenceHeader(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()),
                                          &length));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(length, kUntouched);
  }
  // A null buffer or a negative count reads as no bytes.
  std::int32_t length = kUntouched;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(MeasureAv1SequenceHeader(nullptr, 20, &length));
  const std::uint8_t seq[] = {0x0A, 0x00};
  EXPECT_FALSE(MeasureAv1SequenceHeader(seq, -1, &length));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Error: Not a Sequence Header OBU (Type: 0)\n"
            "Error: Not a Sequence Header OBU (Type: 0)\n");
  EXPECT_EQ(length, kUntouched);
}

TEST(MeasureAv1SequenceHeader, reads_only_the_given_count) {
  // The size field continues beyond `count`; the byte after the count must not be used.
  const Bytes bytes = {0x0A, 0x85, 0x01};
  std::int32_t length = kUntouched;
  EXPECT_FALSE(MeasureAv1SequenceHeader(bytes.data(), 2, &length));
  EXPECT_EQ(length, 1);  // cut-off size field: no size bytes, size 0
}

TEST(CopyAv1SequenceHeader, copies_a_whole_header_that_fits_the_slot_and_nothing_else) {
  struct CopyCase {
    const char* name;
    Bytes unit;
    std::size_t capacity;
    std::int32_t copied;  // 0: nothing copied
  };
  const std::uint8_t seq = ObuHeader(1, false, true);
  const CopyCase cases[] = {
      {"fits", Concat(Concat({seq, 0x0B}, 11, 0x77), 30, 0x12), 256, 13},
      {"exactly_the_slot", Concat({seq, 0xFD, 0x01}, 253), 256, 256},  // size 253
      {"one_byte_too_long", Concat({seq, 0xFE, 0x01}, 254), 256, 0},   // size 254
      {"claims_more_than_input", Concat({seq, 0x40}, 10), 256, 0},
      {"small_slot", Concat({seq, 0x0B}, 11), 12, 0},
  };
  for (const CopyCase& c : cases) {
    Bytes slot(c.capacity + 8, 0xEE);  // 8 guard bytes behind the slot
    std::int32_t length = kUntouched;
    const bool copied = CopyAv1SequenceHeader(
        c.unit.data(), static_cast<std::int32_t>(c.unit.size()), slot.data(), c.capacity, &length);
    EXPECT_EQ(copied, c.copied > 0) << c.name;
    if (c.copied > 0) {
      EXPECT_EQ(length, c.copied) << c.name;
      EXPECT_TRUE(std::equal(c.unit.begin(), c.unit.begin() + c.copied, slot.begin())) << c.name;
    } else {
      EXPECT_EQ(length, kUntouched) << c.name;
      EXPECT_EQ(slot[0], 0xEE) << c.name;
    }
    for (std::size_t i = c.capacity; i < slot.size(); ++i) EXPECT_EQ(slot[i], 0xEE) << c.name;
  }
}

}  // namespace
}  // namespace quorix::video
