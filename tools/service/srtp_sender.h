// The service's SRTP protection of one media stream: AES-CM-128 with HMAC-SHA1, the tag length
// of the media (10 bytes video, 4 bytes audio), over the header in exactly the form the receiver
// rebuilds. The packet index runs from the one announced in the description, so the rollover
// counter is set before the first packet. One per connection and medium; used by the
// connection's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <srtp2/srtp.h>

namespace quorix::service {

inline constexpr std::size_t kSrtpKeyMaterialBytes = 30;  // 16-byte master key + 14-byte salt
inline constexpr int kVideoTagBytes = 10;
inline constexpr int kAudioTagBytes = 4;

class SrtpSender {
 public:
  // Null when libsrtp refuses the session (srtp_init must have run).
  static std::unique_ptr<SrtpSender> Create(
      std::span<const std::uint8_t, kSrtpKeyMaterialBytes> key, std::uint32_t ssrc, int tag_bytes,
      std::uint64_t initial_packet_index);
  ~SrtpSender();
  SrtpSender(const SrtpSender&) = delete;
  SrtpSender& operator=(const SrtpSender&) = delete;

  std::uint64_t next_packet_index() const { return next_index_; }
  int tag_bytes() const { return tag_bytes_; }

  // Builds the rebuilt-form header (version 2, marker, payload type, sequence number = low 16
  // bits of the packet index, timestamp, SSRC), appends `payload`, protects it and turns the
  // header into wire form. `out` needs 12 + payload + tag bytes; returns the packet length, or 0
  // when it does not fit or libsrtp fails.
  std::size_t Protect(bool marker, std::uint8_t payload_type, std::uint32_t rtp_timestamp,
                      std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);
  // The same packet without protection (no tag), for a video section announced with a suite the
  // receiver does not unprotect. The packet index still advances.
  std::size_t WritePlain(bool marker, std::uint8_t payload_type, std::uint32_t rtp_timestamp,
                         std::span<const std::uint8_t> payload, std::span<std::uint8_t> out);

 private:
  SrtpSender() = default;
  // Writes the rebuilt-form header and the payload; false when `out` cannot hold them and the tag.
  bool WriteHeaderAndPayload(bool marker, std::uint8_t payload_type, std::uint32_t rtp_timestamp,
                             std::span<const std::uint8_t> payload,
                             std::span<std::uint8_t> out) const;
  srtp_t session_ = nullptr;
  std::uint32_t ssrc_ = 0;
  int tag_bytes_ = 0;
  std::uint64_t next_index_ = 0;
};

}  // namespace quorix::service
