/*
 * Gets the RTP payload out of a rebuilt packet, either by having the session decrypt it in place
 * or by only skipping the fixed-size header. Neither path copies, so the returned span is good
 * only while the packet's buffer is left alone.
 */
#include "stream/srtp_unprotect_step.h"

#include <cstring>

namespace quorix::stream {

bool IsProtectedVideoSuite(const char* suite) {
  return suite != nullptr && std::strcmp(suite, kProtectedVideoSuite) == 0;
}

std::optional<std::span<const std::uint8_t>> UnprotectRebuiltPacket(SrtpReceiveSession& session,
                                                                    const RebuiltPacket& packet) {
  if (!session.active() || packet.data == nullptr ||
      packet.size < RtpPacketRebuilder::kHeaderBytes ||
      packet.size > RtpPacketRebuilder::kCapacity) {
    return std::nullopt;
  }
  int length = static_cast<int>(packet.size);
  if (session.Unprotect(packet.data, &length) != srtp_err_status_ok) return std::nullopt;
  // The length is checked again because the subtraction below is unsigned: a result shorter than
  // the header would wrap to a huge span.
  if (length < static_cast<int>(RtpPacketRebuilder::kHeaderBytes) ||
      static_cast<std::size_t>(length) > packet.size) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(
      packet.data + RtpPacketRebuilder::kHeaderBytes,
      static_cast<std::size_t>(length) - RtpPacketRebuilder::kHeaderBytes);
}

std::span<const std::uint8_t> PlainPayload(const RebuiltPacket& packet) {
  if (packet.data == nullptr || packet.size < RtpPacketRebuilder::kHeaderBytes) return {};
  return {packet.data + RtpPacketRebuilder::kHeaderBytes,
          packet.size - RtpPacketRebuilder::kHeaderBytes};
}

}  // namespace quorix::stream
