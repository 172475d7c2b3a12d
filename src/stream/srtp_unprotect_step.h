// Removes the SRTP protection from a rebuilt packet in place and yields its RTP payload.
// The session is the media's receive session (created from the session description); this step
// neither creates nor releases it. Network thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include <srtp2/srtp.h>

#include "stream/rtp_packet_rebuilder.h"

namespace quorix::stream {

// The one video suite whose packets are SRTP-protected; with any other suite the description's
// video packets travel as plain RTP.
inline constexpr char kProtectedVideoSuite[] = "AES_CM_128_HMAC_SHA1_80";
bool IsProtectedVideoSuite(const char* suite);

// Nothing when libsrtp refuses the packet (authentication or replay failure): the frame loop
// ends and the session starts over. On success the span points into `packet`'s buffer and
// excludes the header and the authentication tag.
std::optional<std::span<const std::uint8_t>> UnprotectRebuiltPacket(srtp_t session,
                                                                    const RebuiltPacket& packet);

// Bytes 12 onward of an unprotected packet (video with another suite).
std::span<const std::uint8_t> PlainPayload(const RebuiltPacket& packet);

}  // namespace quorix::stream
