/*
 * Converts between the four header bytes and a channel with a length. Parse refuses values outside
 * the ranges, while Write stores what it is given and leaves the ranges to its caller.
 */
#include "stream/interleaved_frame_header.h"

namespace quorix::stream {

std::optional<InterleavedFrameHeader> InterleavedFrameHeader::Parse(
    std::span<const std::uint8_t, kBytes> bytes) {
  if (bytes[0] != kMagic || bytes[1] > kMaxChannel) return std::nullopt;
  // Bytes 0x01 0x2C give 256 + 44 = 300.
  const std::uint16_t length = static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3]);
  if (length == 0 || length > kMaxPacketBytes) return std::nullopt;
  InterleavedFrameHeader header;
  header.channel = bytes[1];
  header.length = length;
  return header;
}

void InterleavedFrameHeader::Write(std::uint8_t channel, std::uint16_t length,
                                   std::span<std::uint8_t, kBytes> out) {
  out[0] = kMagic;
  out[1] = channel;
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);
}

}  // namespace quorix::stream
