// Builds bit strings for bitstream tests so that each syntax element is visible in the test:
// u(n), ue(v) and se(v) written most significant bit first, padded with zero bits to a byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorix::video::testing {

class BitWriter {
 public:
  BitWriter& U(int bits, std::uint64_t value) {
    for (int i = bits - 1; i >= 0; --i) Bit(static_cast<int>((value >> i) & 1u));
    return *this;
  }
  // Exp-Golomb: (bit length of value + 1) - 1 zeros, then value + 1 in binary.
  BitWriter& Ue(std::uint64_t value) {
    const std::uint64_t code = value + 1;
    int length = 0;
    while ((code >> length) > 1) ++length;
    U(length, 0);
    return U(length + 1, code);
  }
  BitWriter& Se(std::int64_t value) {
    return Ue(value > 0 ? static_cast<std::uint64_t>(2 * value - 1)
                        : static_cast<std::uint64_t>(-2 * value));
  }
  // '0' and '1' characters; anything else (spaces) is ignored.
  BitWriter& Bits(const std::string& text) {
    for (char c : text) {
      if (c == '0' || c == '1') Bit(c - '0');
    }
    return *this;
  }
  int bit_count() const { return bit_count_; }
  std::vector<std::uint8_t> Bytes() const { return bytes_; }

 private:
  void Bit(int bit) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (bit) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bit_count_ % 8));
    ++bit_count_;
  }

  std::vector<std::uint8_t> bytes_;
  int bit_count_ = 0;
};

}  // namespace quorix::video::testing
