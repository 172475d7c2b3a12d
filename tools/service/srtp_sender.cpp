/*
 * Builds RTP packets for one SSRC and protects them with libsrtp in the caller's buffer. Create
 * sets up the session and its starting packet index. Protect and WritePlain then share one header
 * writer, advance the index by one per packet written, and finish by turning the header into wire
 * form. The low 16 bits of the index are the sequence number, and the bits above them are the
 * rollover counter.
 */
#include "srtp_sender.h"

#include <cstring>

#include "stream/rtp_packet_rebuilder.h"

namespace quorix::service {

namespace {

// The policy the session's receive side uses for a medium: AES-CM-128, HMAC-SHA1 with the
// medium's tag, RTCP unprotected, a 128-packet replay window. `key` must outlive the policy's use.
void FillSrtpPolicy(srtp_policy_t* policy, const std::uint8_t* key, std::uint32_t ssrc,
                    int tag_bytes) {
  std::memset(policy, 0, sizeof(*policy));
  policy->ssrc.type = ssrc_specific;
  policy->ssrc.value = ssrc;
  // The tag length picks the suite: 10 bytes is the 80-bit tag, and any other value falls to the
  // 32-bit tag of 4 bytes.
  if (tag_bytes == kVideoTagBytes) {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy->rtcp);
  } else {
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy->rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy->rtcp);
  }
  policy->rtcp.sec_serv = sec_serv_none;
  // The policy holds a pointer, not a copy, and libsrtp's field is not const, hence the cast.
  policy->key = const_cast<unsigned char*>(key);
  policy->window_size = 128;
  policy->allow_repeat_tx = 0;
  policy->next = nullptr;
}

}  // namespace

std::unique_ptr<SrtpSender> SrtpSender::Create(
    std::span<const std::uint8_t, kSrtpKeyMaterialBytes> key, std::uint32_t ssrc, int tag_bytes,
    std::uint64_t initial_packet_index) {
  std::unique_ptr<SrtpSender> sender(new SrtpSender);
  // A stack copy is enough, because libsrtp derives its session keys inside srtp_create and the
  // policy is not used afterwards.
  std::uint8_t key_copy[kSrtpKeyMaterialBytes];
  std::memcpy(key_copy, key.data(), key.size());
  srtp_policy_t policy;
  FillSrtpPolicy(&policy, key_copy, ssrc, tag_bytes);
  if (srtp_create(&sender->session_, &policy) != srtp_err_status_ok) {
    // Keeps the destructor from releasing a session that was never created.
    sender->session_ = nullptr;
    return nullptr;
  }
  initial_packet_index &= 0xFFFFFFFFFFFFull;  // 48-bit index: rollover counter and sequence number
  // Index 0x12345 gives rollover counter 1 and first sequence number 0x2345. The counter is not
  // carried in the packet but enters both keystream and tag, so a receiver starting from the same
  // index would reject packets made with another counter. On failure the destructor frees the
  // session.
  if (srtp_set_stream_roc(sender->session_, ssrc,
                          static_cast<std::uint32_t>(initial_packet_index >> 16)) !=
      srtp_err_status_ok) {
    return nullptr;
  }
  sender->ssrc_ = ssrc;
  sender->tag_bytes_ = tag_bytes;
  sender->next_index_ = initial_packet_index;
  return sender;
}

SrtpSender::~SrtpSender() {
  if (session_) srtp_dealloc(session_);
}

bool SrtpSender::WriteHeaderAndPayload(bool marker, std::uint8_t payload_type,
                                       std::uint32_t rtp_timestamp,
                                       std::span<const std::uint8_t> payload,
                                       std::span<std::uint8_t> out) const {
  constexpr std::size_t kHeader = stream::RtpPacketRebuilder::kHeaderBytes;
  // Room for the tag is asked for even when WritePlain will add none. A 100-byte video payload
  // needs 12 + 100 + 10 = 122 bytes. The upper limit exists because libsrtp takes the length as an
  // int.
  const std::size_t needed = kHeader + payload.size() + static_cast<std::size_t>(tag_bytes_);
  if (out.size() < needed || needed > 0x7FFFFFFF) return false;
  // Truncation wraps the sequence number from 0xFFFF to 0 while next_index_ carries into its
  // higher bits.
  const std::uint16_t sequence = static_cast<std::uint16_t>(next_index_);
  std::uint8_t* p = out.data();
  // Version 2, with no padding, extension or contributing sources, so the header keeps its fixed
  // size.
  p[0] = 0x80;
  p[1] = static_cast<std::uint8_t>((marker ? 0x80 : 0) | (payload_type & 0x7F));
  p[2] = static_cast<std::uint8_t>(sequence >> 8);
  p[3] = static_cast<std::uint8_t>(sequence);
  // The receiver writes the wire timestamp bytes into the header in reverse order, so the
  // protected header holds the timestamp least significant byte first.
  p[4] = static_cast<std::uint8_t>(rtp_timestamp);
  // Timestamp 0x11223344 is stored as 44 33 22 11, whereas the sequence number and SSRC are in
  // network order.
  p[5] = static_cast<std::uint8_t>(rtp_timestamp >> 8);
  p[6] = static_cast<std::uint8_t>(rtp_timestamp >> 16);
  p[7] = static_cast<std::uint8_t>(rtp_timestamp >> 24);
  p[8] = static_cast<std::uint8_t>(ssrc_ >> 24);
  p[9] = static_cast<std::uint8_t>(ssrc_ >> 16);
  p[10] = static_cast<std::uint8_t>(ssrc_ >> 8);
  p[11] = static_cast<std::uint8_t>(ssrc_);
  if (!payload.empty()) std::memcpy(p + kHeader, payload.data(), payload.size());
  return true;
}

std::size_t SrtpSender::Protect(bool marker, std::uint8_t payload_type, std::uint32_t rtp_timestamp,
                                std::span<const std::uint8_t> payload,
                                std::span<std::uint8_t> out) {
  if (!WriteHeaderAndPayload(marker, payload_type, rtp_timestamp, payload, out)) return 0;
  int length = static_cast<int>(stream::RtpPacketRebuilder::kHeaderBytes + payload.size());
  // Encrypts the payload in place, appends the tag and raises length by the tag's size.
  if (srtp_protect(session_, out.data(), &length) != srtp_err_status_ok) return 0;
  // Advances only after success, so a packet that failed does not use up an index.
  ++next_index_;
  // Must follow srtp_protect: the tag covers the header in its rebuilt form, so converting earlier
  // would authenticate different bytes from those the receiver checks.
  stream::RtpPacketRebuilder::RebuiltToWire(out.first(static_cast<std::size_t>(length)));
  return static_cast<std::size_t>(length);
}

std::size_t SrtpSender::WritePlain(bool marker, std::uint8_t payload_type,
                                   std::uint32_t rtp_timestamp,
                                   std::span<const std::uint8_t> payload,
                                   std::span<std::uint8_t> out) {
  if (!WriteHeaderAndPayload(marker, payload_type, rtp_timestamp, payload, out)) return 0;
  const std::size_t length = stream::RtpPacketRebuilder::kHeaderBytes + payload.size();
  // The index moves here too, so sequence numbers stay consecutive although libsrtp never sees the
  // packet.
  ++next_index_;
  stream::RtpPacketRebuilder::RebuiltToWire(out.first(length));
  return length;
}

}  // namespace quorix::service
