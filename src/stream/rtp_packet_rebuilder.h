// Rebuilds the RTP header the SRTP protection was computed over. The packet on the wire carries
// its sequence number and timestamp byte-reversed relative to that header, and its SSRC field is
// not trusted: the header SRTP authenticates (and from whose bytes 2-3 it derives the packet
// index) has version 2, the marker from the packet, the media record's payload type, the two
// reversed fields, and the SSRC of the session description in network order.
//
// Owns one buffer of kCapacity bytes for the whole reception; network thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace quorix::stream {

struct RebuiltPacket {
  std::uint8_t* data = nullptr;     // the rebuilder's buffer; valid until the next Rebuild
  std::size_t size = 0;             // header + payload (+ SRTP tag) bytes
  std::uint32_t rtp_timestamp = 0;  // packet bytes 4-7 read big-endian
  bool marker = false;
};

class RtpPacketRebuilder {
 public:
  static constexpr std::size_t kHeaderBytes = 12;
  static constexpr std::size_t kMaxPayloadBytes = 16384;
  static constexpr std::size_t kCapacity = kHeaderBytes + kMaxPayloadBytes;  // 16396

  RtpPacketRebuilder();
  RtpPacketRebuilder(const RtpPacketRebuilder&) = delete;
  RtpPacketRebuilder& operator=(const RtpPacketRebuilder&) = delete;

  bool ok() const { return buffer_ != nullptr; }

  // Nothing for a packet shorter than its 12-byte header or longer than the buffer.
  std::optional<RebuiltPacket> Rebuild(std::span<const std::uint8_t> packet,
                                       std::uint8_t payload_type, std::uint32_t ssrc);

  // The service's side of the same mapping: turns a header in rebuilt form (as protected) into
  // the wire form, in place. The SSRC stays as it is; receivers ignore it.
  static void RebuiltToWire(std::span<std::uint8_t> packet);

 private:
  std::unique_ptr<std::uint8_t[]> buffer_;
};

}  // namespace quorix::stream
