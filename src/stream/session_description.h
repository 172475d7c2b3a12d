// The session description: the SDP-style text the service sends in the "sdp" member of its
// description reply. Parsing turns it into a plain record: up to two media (audio, video) with
// their RTP parameters, the decrypted SRTP key material, SSRCs and initial packet indexes, and
// the description-wide values (session type, recording duration, time ranges) plus what the
// video pipeline needs (orientation, H.264 parameter sets).
//
// Thread: the network thread. The parse is pure: it reads the text and the built-in secrets and
// fills the caller's record; SRTP sessions are made from the record afterwards (media_setup.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/session_mode.h"
#include "quorix_build_settings.h"
#include "stream/srtp_receive_session.h"

namespace quorix::stream {

inline constexpr int kMediaTypeOther = 0;
inline constexpr int kMediaTypeAudio = 1;
inline constexpr int kMediaTypeVideo = 2;
inline constexpr std::size_t kMaxMediaRecords = 2;
inline constexpr std::size_t kMaxDescriptionText = 8191;  // bytes, without NUL
inline constexpr std::size_t kStreamKeySize = 255;
inline constexpr std::size_t kParameterSetSlotSize = 252;  // start code included

inline constexpr char kSrtpSuiteVideo[] = "AES_CM_128_HMAC_SHA1_80";

// One m= section. Texts are NUL-terminated and cut to their field.
struct MediaRecord {
  std::int32_t media_type = kMediaTypeOther;
  std::int32_t port = 0;
  std::array<char, 64> protocol{};
  std::uint8_t payload_type = 0;  // written into every rebuilt RTP header
  std::array<char, 67> encoding_name{};
  std::int32_t clock_rate = 0;
  std::int32_t channels = 0;
  std::array<char, 256> format_parameters{};
  std::uint32_t ssrc = 0;
  std::array<char, 256> crypto_suite{};
  SrtpKeyMaterial key_material{};  // 16-byte master key, 14-byte salt; decrypted
  std::int64_t initial_packet_index = 0;
  std::int32_t orientation = 0;
  std::int32_t rotation = 0;  // degrees
  std::int32_t mirror_horizontal = 0;
  std::int32_t mirror_vertical = 0;
};

// One H.264 parameter set as the decoder wants it: 00 00 00 01 and the decoded bytes.
struct ParameterSetSlot {
  std::array<std::uint8_t, kParameterSetSlotSize> bytes{};
  std::size_t size = 0;  // 0: none
};

struct SessionDescription {
  std::array<MediaRecord, kMaxMediaRecords> media{};
  std::size_t media_count = 0;  // records read, in the order of their m= lines

  std::array<char, 256> session_type{};
  bool has_duration = false;
  std::int64_t duration_ms = 0;
  std::array<char, 256> presentation_range{};
  std::array<char, 256> timestamp_range{};
  std::array<std::uint8_t, kStreamKeySize> stream_key{};  // the first 16 bytes are the key IV

  // Playback when the session type is exactly "playback", else live.
  SessionMode mode = kSessionModeLive;
  // "audio/video" presentation starts and "audio/video-audio/video" timestamp range.
  std::int64_t audio_presentation_start = 0;
  std::int64_t video_presentation_start = 0;
  std::int64_t audio_range_start = 0;
  std::int64_t video_range_start = 0;
  std::int64_t audio_range_end = 0;
  std::int64_t video_range_end = 0;

  // For the video pipeline, from the video records in order (a later one overrides).
  bool has_video = false;
  std::int32_t orientation = 0;
  std::int32_t rotation = 0;
  std::int32_t mirror_horizontal = 0;
  std::int32_t mirror_vertical = 0;
  ParameterSetSlot sequence_parameter_set;
  ParameterSetSlot picture_parameter_set;
};

// The values shared with the service. Defaults are the build-time settings.
struct DescriptionSecrets {
  std::string_view passphrase = settings::kDescriptionPassphrase;
  std::string_view stream_key_alphabet = settings::kStreamKeyAlphabet;
  std::string_view packet_index_alphabet = settings::kPacketIndexAlphabet;
};

enum class DescriptionParse {
  kOk,
  kCryptoFailed,  // the a=crypto key material could not be decrypted: the attempt fails
  kTooLong,       // more than kMaxDescriptionText bytes: the attempt fails
};

// Parses `text` (it ends at its first NUL, if any) into `out`, which is reset first. Lines that
// match no known form, or match one only partly, are skipped; a third m= line ends the reading.
DescriptionParse ParseSessionDescription(std::string_view text, const DescriptionSecrets& secrets,
                                         SessionDescription& out);

}  // namespace quorix::stream
