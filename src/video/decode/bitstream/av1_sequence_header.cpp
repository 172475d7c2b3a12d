/*
 * Works out how many bytes the sequence header OBU at the start of a buffer occupies, then copies
 * exactly that many into a fixed slot. The copy takes its bounds from the measuring step: it goes
 * ahead only when the OBU lies wholly inside the input and also fits the slot.
 */
#include "video/decode/bitstream/av1_sequence_header.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace quorix::video {

bool MeasureAv1SequenceHeader(const std::uint8_t* data, std::int32_t count, std::int32_t* length) {
  // Null or negative input becomes a count of 0, so the header reads as type 0 and is rejected
  // below.
  if (data == nullptr || count < 0) count = 0;
  const std::uint8_t header = count > 0 ? data[0] : 0;
  const int obu_type = Av1ObuType(header);
  const int extension_flag = (header >> 2) & 1;
  const int has_size_field = (header >> 1) & 1;
  if (obu_type != kAv1ObuSequenceHeader) {
    std::printf("Error: Not a Sequence Header OBU (Type: %d)\n", obu_type);
    return false;
  }

  const std::int64_t header_bytes = 1 + extension_flag;
  std::int64_t total = count;
  bool whole = count >= header_bytes;
  if (has_size_field) {
    // leb128(): at most 8 bytes, 7 value bits each, least significant group first.
    std::uint64_t value = 0;
    std::int64_t size_bytes = 0;
    bool terminated = false;
    for (int i = 0; i < 8; ++i) {
      const std::int64_t at = header_bytes + i;
      if (at >= count) break;
      const std::uint8_t byte = data[at];
      // Bytes 0x8A 0x01 give 10 + (1 << 7) = 138, with size_bytes 2.
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
      size_bytes = i + 1;
      if ((byte & 0x80) == 0) {
        terminated = true;
        break;
      }
    }
    if (!terminated && size_bytes < 8) {
      // The input ended inside the size field.
      value = 0;
      size_bytes = 0;
    }
    // An OBU size is at most 2^32 - 1; anything larger does not describe a real OBU.
    whole = whole && terminated && value <= UINT32_MAX;
    // A clamped value still takes total past INT32_MAX, and so past count, which keeps whole false
    // at the check below.
    if (value > static_cast<std::uint64_t>(INT32_MAX)) value = INT32_MAX;
    total = header_bytes + size_bytes + static_cast<std::int64_t>(value);
    whole = whole && total <= count;
  }
  if (length != nullptr) *length = total > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(total);
  return whole;
}

bool CopyAv1SequenceHeader(const std::uint8_t* data, std::int32_t count, std::uint8_t* slot,
                           std::size_t capacity, std::int32_t* length) {
  std::int32_t measured = 0;
  if (!MeasureAv1SequenceHeader(data, count, &measured)) return false;
  if (slot == nullptr || measured <= 0 || static_cast<std::size_t>(measured) > capacity)
    return false;
  std::memcpy(slot, data, static_cast<std::size_t>(measured));
  if (length != nullptr) *length = measured;
  return true;
}

}  // namespace quorix::video
