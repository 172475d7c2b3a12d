// Removes the SRTP protection from a rebuilt packet in place and yields its RTP payload.
// The session is the media's receive session (created from the session description); this step
// neither creates nor releases it. Network thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "stream/rtp_packet_rebuilder.h"
#include "stream/srtp_receive_session.h"

namespace quorix::stream {

// The one video suite whose packets are SRTP-protected; with any other suite the description's
// video packets travel as plain RTP.
inline constexpr char kProtectedVideoSuite[] = "AES_CM_128_HMAC_SHA1_80";
bool IsProtectedVideoSuite(const char* suite);

// Nothing when the session has none, or libsrtp refuses the packet (authentication or replay
// failure), or what it leaves is shorter than an RTP header or longer than the packet. On success
// the span points into `packet`'s buffer and excludes the header and the authentication tag.
std::optional<std::span<const std::uint8_t>> UnprotectRebuiltPacket(SrtpReceiveSession& session,
                                                                    const RebuiltPacket& packet);

// Packets of one media that libsrtp refused in a row. A damaged or replayed packet is dropped
// and the session goes on, as SRTP receivers do; only a run of refusals with not one packet
// passing in between (a wrong key, a sender out of step) ends the session. 50 in a row is a
// second of sound in 20 ms packets, and two seconds or more of pictures at 25 per second.
// One per media per reception; network thread.
class UnprotectFailureRun {
 public:
  static constexpr int kLimit = 50;
  // A refused packet. false when the run has reached the limit: the session must end.
  bool Refused() { return ++run_ < kLimit; }
  void Passed() { run_ = 0; }
  int run() const { return run_; }

 private:
  int run_ = 0;
};

// Bytes 12 onward of an unprotected packet (video with another suite).
std::span<const std::uint8_t> PlainPayload(const RebuiltPacket& packet);

}  // namespace quorix::stream
