// One libsrtp receive session for one media of a session: an SSRC-specific AES-CM-128 /
// HMAC-SHA1 policy (80-bit tag for video, 32-bit for audio; RTCP unprotected) keyed with the
// 30 bytes of master key and salt from the description, started at the announced packet index.
//
// Thread: created, used and released on the network thread. Requires srtp_init to have run
// (the SDK start-up does it). Owns its libsrtp handle; moving transfers it.
#pragma once

#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorix::stream {

inline constexpr std::size_t kSrtpKeyMaterialSize = 30;  // 16-byte master key + 14-byte salt
inline constexpr std::size_t kSrtpVideoTagSize = 10;
inline constexpr std::size_t kSrtpAudioTagSize = 4;
// Packet indexes are 48 bits: rollover counter (32) and sequence number (16).
inline constexpr std::int64_t kSrtpMaxPacketIndex = (std::int64_t{1} << 48) - 1;

enum class SrtpMediaKind { kAudio, kVideo };

using SrtpKeyMaterial = std::array<std::uint8_t, kSrtpKeyMaterialSize>;

// Fills `policy` for `kind`; `key` must outlive the srtp_create call that uses the policy.
void FillSrtpReceivePolicy(SrtpMediaKind kind, std::uint32_t ssrc, const SrtpKeyMaterial& key,
                           srtp_policy_t& policy);

class SrtpReceiveSession {
 public:
  SrtpReceiveSession() = default;
  ~SrtpReceiveSession() { Release(); }
  SrtpReceiveSession(SrtpReceiveSession&& other) noexcept : session_(other.session_) {
    other.session_ = nullptr;
  }
  SrtpReceiveSession& operator=(SrtpReceiveSession&& other) noexcept;
  SrtpReceiveSession(const SrtpReceiveSession&) = delete;
  SrtpReceiveSession& operator=(const SrtpReceiveSession&) = delete;

  // Releases any previous session, then creates one for `ssrc`. The first packet's rollover
  // counter is taken from `initial_packet_index` (index / 65536) and its sequence number from
  // the packet itself; libsrtp has no way to preset the sequence half. That is exact when the
  // service starts at the announced index, as it does on an ordered, lossless TCP stream.
  // Returns false (and holds no session) when the index lies outside 0 .. 2^48 - 1 or libsrtp
  // refuses the policy or the rollover counter.
  bool Create(SrtpMediaKind kind, std::uint32_t ssrc, const SrtpKeyMaterial& key,
              std::int64_t initial_packet_index);

  void Release();

  bool active() const { return session_ != nullptr; }
  srtp_t handle() const { return session_; }

  // Authenticates and decrypts the RTP packet in `packet[0, *length)` in place; on success
  // *length becomes the plain packet's length. Returns libsrtp's status (srtp_err_status_ok on
  // success, srtp_err_status_no_ctx without a session).
  srtp_err_status_t Unprotect(std::uint8_t* packet, int* length);

 private:
  srtp_t session_ = nullptr;
};

}  // namespace quorix::stream
