// Turns NAL units and OBUs into RTP payloads the way the service sends them:
// H.264 as single NAL unit packets, or FU-A fragments when a unit exceeds the payload budget;
// AV1 as one OBU element per packet (aggregation header W = 1), fragmented with Z/Y.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorix::service {

using Bytes = std::vector<std::uint8_t>;

// Payload bytes one packet may carry: the largest frame is 8192 bytes, less the 12-byte header
// and the 10-byte video tag.
inline constexpr std::size_t kMaxRtpPayloadBytes = 8192 - 12 - 10;

// `max_payload` is clamped to 3 ..kMaxRtpPayloadBytes. An empty unit gives no payloads.
std::vector<Bytes> PacketizeH264(const Bytes& nal_unit, std::size_t max_payload);
std::vector<Bytes> PacketizeAv1(const Bytes& obu, std::size_t max_payload);

// LEB128 as the AV1 aggregation element length uses it.
void AppendLeb128(std::uint64_t value, Bytes* out);

}  // namespace quorix::service
