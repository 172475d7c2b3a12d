// The 4-byte header in front of every media packet on the session's TCP connection:
// "$" (0x24), the channel (index of the media record, 0 or 1) and the packet length, 16-bit
// big-endian, 1 to kMaxPacketBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorix::stream {

struct InterleavedFrameHeader {
  static constexpr std::size_t kBytes = 4;
  static constexpr std::uint8_t kMagic = 0x24;
  static constexpr std::uint8_t kMaxChannel = 1;
  static constexpr std::size_t kMaxPacketBytes = 8192;  // size of the frame buffer

  std::uint8_t channel = 0;
  std::uint16_t length = 0;  // bytes of packet that follow

  // Nothing when the header is not one reception can go on from: a wrong first byte, a channel
  // above 1, or a length of 0 or above kMaxPacketBytes. The frame loop ends on nothing.
  static std::optional<InterleavedFrameHeader> Parse(std::span<const std::uint8_t, kBytes> bytes);
  // The service's side: writes the four bytes for a packet of `length` bytes.
  static void Write(std::uint8_t channel, std::uint16_t length,
                    std::span<std::uint8_t, kBytes> out);
};

}  // namespace quorix::stream
