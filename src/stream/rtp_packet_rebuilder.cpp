/*
 * Writes a fresh 12-byte header and copies the rest of the packet behind it unchanged, all into
 * one reused buffer. RebuiltToWire undoes the byte reversal of sequence number and timestamp in
 * place.
 */
#include "stream/rtp_packet_rebuilder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quorix::stream {

RtpPacketRebuilder::RtpPacketRebuilder() : buffer_(new (std::nothrow) std::uint8_t[kCapacity]) {}

std::optional<RebuiltPacket> RtpPacketRebuilder::Rebuild(std::span<const std::uint8_t> packet,
                                                         std::uint8_t payload_type,
                                                         std::uint32_t ssrc) {
  // The buffer is allocated without throwing, so a failed allocation shows up here as no packet.
  if (!buffer_ || packet.size() < kHeaderBytes || packet.size() > kCapacity) return std::nullopt;
  std::uint8_t* out = buffer_.get();
  out[0] = 0x80;
  out[1] = static_cast<std::uint8_t>((packet[1] & 0x80) | (payload_type & 0x7F));
  // A sequence number sent as 34 12 becomes 12 34.
  out[2] = packet[3];
  out[3] = packet[2];
  out[4] = packet[7];
  out[5] = packet[6];
  out[6] = packet[5];
  out[7] = packet[4];
  out[8] = static_cast<std::uint8_t>(ssrc >> 24);
  out[9] = static_cast<std::uint8_t>(ssrc >> 16);
  out[10] = static_cast<std::uint8_t>(ssrc >> 8);
  out[11] = static_cast<std::uint8_t>(ssrc);
  std::memcpy(out + kHeaderBytes, packet.data() + kHeaderBytes, packet.size() - kHeaderBytes);

  RebuiltPacket rebuilt;
  rebuilt.data = out;
  rebuilt.size = packet.size();
  // This reads the bytes in wire order: 01 02 03 04 gives 0x01020304, while the rebuilt header
  // holds 04 03 02 01.
  rebuilt.rtp_timestamp = (static_cast<std::uint32_t>(packet[4]) << 24) |
                          (static_cast<std::uint32_t>(packet[5]) << 16) |
                          (static_cast<std::uint32_t>(packet[6]) << 8) | packet[7];
  rebuilt.marker = (packet[1] & 0x80) != 0;
  return rebuilt;
}

void RtpPacketRebuilder::RebuiltToWire(std::span<std::uint8_t> packet) {
  if (packet.size() < kHeaderBytes) return;
  std::swap(packet[2], packet[3]);
  std::swap(packet[4], packet[7]);
  std::swap(packet[5], packet[6]);
}

}  // namespace quorix::stream
