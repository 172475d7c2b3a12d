// Writes the session description the client parses: description-wide attributes (a=key,
// a=type, a=duration, the time ranges), then one section per medium (video first, so it is
// channel 0) with a=rtpmap, a=fmtp carrying sprop-parameter-sets, a=ssrc, a=crypto with the
// SRTP key material encrypted as the client decrypts it, a=num with the initial packet index, and
// the orientation attributes. Also the two JSON replies around it. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "clip.h"
#include "media_timeline.h"
#include "service_config.h"
#include "srtp_sender.h"

namespace quorix::service {

inline constexpr std::uint8_t kVideoPayloadType = 96;
inline constexpr std::uint8_t kAudioPayloadType = 111;
inline constexpr std::size_t kStreamKeyBytes = 16;

struct MediaKeys {
  std::uint32_t ssrc = 0;
  std::array<std::uint8_t, kSrtpKeyMaterialBytes> key{};
  std::uint64_t initial_packet_index = 0;
};

struct DescriptionSecrets {
  std::string_view passphrase;  // derives the key that encrypts the key material
  std::string_view stream_key_alphabet;
  std::string_view packet_index_alphabet;
  static DescriptionSecrets BuildTime();
};

struct DescriptionInputs {
  bool playback = false;
  std::int64_t duration_ms = 0;
  const MediaEntry* entry = nullptr;
  const Clip* clip = nullptr;
  std::array<std::uint8_t, kStreamKeyBytes> stream_key{};  // its first 12 bytes are the GCM IV
  MediaKeys video, audio;
  TimelineRanges ranges;
  std::string video_suite = "AES_CM_128_HMAC_SHA1_80";
};

// Empty when the key material cannot be encrypted.
std::string BuildDescription(const DescriptionInputs& in, const DescriptionSecrets& secrets);

// Fault injection: XORs with 0x01 the byte at `offset` of the first line of `sdp` that begins
// with `prefix`. Nothing changes when there is no such line or the line is shorter.
void FlipDescriptionByte(std::string* sdp, std::string_view prefix, std::int64_t offset);

// Media channel numbers as the description orders them: video 0 when there is video.
inline int VideoChannel(const Clip& clip) { return clip.has_video() ? 0 : -1; }
inline int AudioChannel(const Clip& clip) {
  return clip.has_audio() ? (clip.has_video() ? 1 : 0) : -1;
}

std::string StatusReplyJson();
std::string ErrorReplyJson(int code, std::string_view message);
std::string DescriptionReplyJson(std::string_view sdp);

}  // namespace quorix::service
