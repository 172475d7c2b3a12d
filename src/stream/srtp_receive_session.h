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
#include <utility>

namespace quorix::stream {

inline constexpr std::size_t kSrtpKeyMaterialSize = 30;  // 16-byte master key + 14-byte salt
inline constexpr std::size_t kSrtpVideoTagSize = 10;
inline constexpr std::size_t kSrtpAudioTagSize = 4;
// Packet indexes are 48 bits: rollover counter (32) and sequence number (16).
inline constexpr std::int64_t kSrtpMaxPacketIndex = (std::int64_t{1} << 48) - 1;

enum class SrtpMediaKind { kAudio, kVideo };

using SrtpKeyMaterial = std::array<std::uint8_t, kSrtpKeyMaterialSize>;

// The rollover counter of a packet with sequence number `seq`, judged against `reference_index`
// the way a receive window starting at that index would judge it: the candidate counter (same,
// one more, one less) that puts the packet nearest the reference. Never below 0.
std::uint32_t EstimateRolloverCounter(std::int64_t reference_index, std::uint16_t seq);

// Fills `policy` for `kind`; `key` must outlive the srtp_create call that uses the policy.
void FillSrtpReceivePolicy(SrtpMediaKind kind, std::uint32_t ssrc, const SrtpKeyMaterial& key,
                           srtp_policy_t& policy);

class SrtpReceiveSession {
 public:
  SrtpReceiveSession() = default;
  ~SrtpReceiveSession() { Release(); }
  SrtpReceiveSession(SrtpReceiveSession&& other) noexcept { *this = std::move(other); }
  SrtpReceiveSession& operator=(SrtpReceiveSession&& other) noexcept;
  SrtpReceiveSession(const SrtpReceiveSession&) = delete;
  SrtpReceiveSession& operator=(const SrtpReceiveSession&) = delete;

  // Releases any previous session, then creates one for `ssrc` whose receive window starts at
  // `initial_packet_index` (rollover counter * 65536 + sequence number).
  //
  // libsrtp 2 can preset only the rollover counter of a stream (srtp_set_stream_roc); it then
  // takes the first packet's index as that counter * 65536 plus the packet's own sequence
  // number. Create sets the announced counter, which is exact whenever the first packet carries
  // a sequence number at or after the announced one within the same counter. Unprotect goes
  // further: until a packet has been accepted it re-judges the counter for each packet against
  // the announced index (EstimateRolloverCounter), so a first packet just past a rollover, or
  // just before the announced index, is decrypted with the counter it was sent with.
  //
  // Returns false (and holds no session) when the index lies outside 0 .. 2^48 - 1 or libsrtp
  // refuses the policy or the rollover counter.
  bool Create(SrtpMediaKind kind, std::uint32_t ssrc, const SrtpKeyMaterial& key,
              std::int64_t initial_packet_index);

  void Release();

  bool active() const { return session_ != nullptr; }

  // Authenticates and decrypts the RTP packet in `packet[0, *length)` in place; on success
  // *length becomes the plain packet's length. Returns libsrtp's status (srtp_err_status_ok on
  // success, srtp_err_status_no_ctx without a session). It applies the announced index exactly
  // to the first packet.
  srtp_err_status_t Unprotect(std::uint8_t* packet, int* length);

 private:
  srtp_t session_ = nullptr;
  std::uint32_t ssrc_ = 0;
  std::int64_t initial_index_ = 0;
  std::uint32_t preset_roc_ = 0;  // the counter last handed to libsrtp for the first packet
  bool first_accepted_ = false;   // libsrtp follows the index by itself from then on
};

}  // namespace quorix::stream
