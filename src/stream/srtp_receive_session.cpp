#include "stream/srtp_receive_session.h"

#include <cstring>
#include <utility>

namespace quorix::stream {

namespace {

void FillCryptoPolicy(SrtpMediaKind kind, srtp_crypto_policy_t& p) {
  p.cipher_type = SRTP_AES_ICM_128;
  p.cipher_key_len = static_cast<int>(kSrtpKeyMaterialSize);
  p.auth_type = SRTP_HMAC_SHA1;
  p.auth_key_len = 20;
  p.auth_tag_len =
      static_cast<int>(kind == SrtpMediaKind::kVideo ? kSrtpVideoTagSize : kSrtpAudioTagSize);
}

}  // namespace

std::uint32_t EstimateRolloverCounter(std::int64_t reference_index, std::uint16_t seq) {
  const auto roc = static_cast<std::uint32_t>(static_cast<std::uint64_t>(reference_index) >> 16);
  const auto reference_seq = static_cast<std::uint16_t>(reference_index & 0xFFFF);
  constexpr int kHalf = 1 << 15;
  if (reference_seq < kHalf) {
    // Far above a low reference: sent before the last rollover.
    if (seq - reference_seq > kHalf && roc > 0) return roc - 1;
    return roc;
  }
  // Far below a high reference: sent after the next rollover.
  if (reference_seq - kHalf > seq && roc < 0xFFFFFFFFu) return roc + 1;
  return roc;
}

void FillSrtpReceivePolicy(SrtpMediaKind kind, std::uint32_t ssrc, const SrtpKeyMaterial& key,
                           srtp_policy_t& policy) {
  std::memset(&policy, 0, sizeof policy);
  policy.ssrc.type = ssrc_specific;
  policy.ssrc.value = ssrc;
  FillCryptoPolicy(kind, policy.rtp);
  policy.rtp.sec_serv = sec_serv_conf_and_auth;
  FillCryptoPolicy(kind, policy.rtcp);
  policy.rtcp.sec_serv = sec_serv_none;
  // libsrtp takes a non-const pointer but only reads the key while deriving session keys.
  policy.key = const_cast<unsigned char*>(key.data());
  policy.window_size = 128;
  policy.allow_repeat_tx = 0;
  policy.next = nullptr;
}

SrtpReceiveSession& SrtpReceiveSession::operator=(SrtpReceiveSession&& other) noexcept {
  if (this != &other) {
    Release();
    session_ = std::exchange(other.session_, nullptr);
    ssrc_ = other.ssrc_;
    initial_index_ = other.initial_index_;
    preset_roc_ = other.preset_roc_;
    first_accepted_ = other.first_accepted_;
  }
  return *this;
}

void SrtpReceiveSession::Release() {
  if (session_ != nullptr) {
    srtp_dealloc(session_);
    session_ = nullptr;
  }
}

bool SrtpReceiveSession::Create(SrtpMediaKind kind, std::uint32_t ssrc, const SrtpKeyMaterial& key,
                                std::int64_t initial_packet_index) {
  Release();
  if (initial_packet_index < 0 || initial_packet_index > kSrtpMaxPacketIndex) return false;

  srtp_policy_t policy;
  FillSrtpReceivePolicy(kind, ssrc, key, policy);
  srtp_t created = nullptr;
  if (srtp_create(&created, &policy) != srtp_err_status_ok || created == nullptr) return false;

  // A fresh stream estimates rollover counter 0 for any sequence number, so only a non-zero
  // counter needs setting. libsrtp then takes the first packet's index as counter * 65536 plus
  // its sequence number and follows rollovers from there as usual.
  const auto roc = static_cast<std::uint32_t>(initial_packet_index >> 16);
  if (roc != 0 && srtp_set_stream_roc(created, ssrc, roc) != srtp_err_status_ok) {
    srtp_dealloc(created);
    return false;
  }
  session_ = created;
  ssrc_ = ssrc;
  initial_index_ = initial_packet_index;
  preset_roc_ = roc;
  first_accepted_ = false;
  return true;
}

srtp_err_status_t SrtpReceiveSession::Unprotect(std::uint8_t* packet, int* length) {
  if (session_ == nullptr) return srtp_err_status_no_ctx;
  constexpr int kRtpHeaderSize = 12;
  if (!first_accepted_ && packet != nullptr && length != nullptr && *length >= kRtpHeaderSize) {
    const auto seq = static_cast<std::uint16_t>((packet[2] << 8) | packet[3]);
    const std::uint32_t roc = EstimateRolloverCounter(initial_index_, seq);
    // Counter 0 needs no preset (a fresh stream assumes it); libsrtp reads 0 as "none".
    if (roc != preset_roc_ && srtp_set_stream_roc(session_, ssrc_, roc) == srtp_err_status_ok) {
      preset_roc_ = roc;
    }
  }
  const srtp_err_status_t status = srtp_unprotect(session_, packet, length);
  if (status == srtp_err_status_ok) first_accepted_ = true;
  return status;
}

}  // namespace quorix::stream
