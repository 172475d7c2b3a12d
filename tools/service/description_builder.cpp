/*
 * Builds the session description as CRLF-ended lines and wraps it, or a status or an error, in
 * JSON. BuildDescription derives one key from the passphrase, writes the description-wide lines,
 * then a section for each medium the clip has, whose key material goes through CryptoLines. If the
 * derivation or either encryption fails, the result is an empty string, not a partial description.
 * FlipDescriptionByte edits a finished text in place.
 */
#include "description_builder.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "quorix_build_settings.h"
#include "service_crypto.h"

namespace quorix::service {
namespace {

std::string Base58(std::span<const std::uint8_t> bytes, std::string_view alphabet) {
  char text[512];
  return Base58Encode(bytes, alphabet, text) < 0 ? std::string() : std::string(text);
}

std::string Base64(std::span<const std::uint8_t> bytes) {
  char text[1024];
  return Base64Encode(bytes, text) < 0 ? std::string() : std::string(text);
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative,
        // compare below 0x20 and be escaped, while here it is copied unchanged. A control byte
        // such as 0x01 becomes a six-character escape, which fits esc with its terminator.
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Appends one formatted line and its CRLF; a line is at most 1023 bytes (attribute values here
// are far shorter).
__attribute__((format(printf, 2, 3))) void Line(std::string* out, const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text would have had, so a longer line is clamped to the
  // 1023 bytes really in the buffer. A negative result adds only the CRLF.
  if (n > 0)
    out->append(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n)
                                                                : sizeof line - 1);
  out->append("\r\n");
}

// Encrypts one medium's key material with the 32 hex characters of description_key taken as the
// raw AES-256 key, not decoded to 16 bytes. Nothing is appended to out unless the encryption
// succeeds.
bool CryptoLines(std::string* out, const char* suite, const MediaKeys& keys,
                 const DescriptionInputs& in, const DescriptionSecrets& secrets,
                 const Md5HexKey& description_key) {
  std::array<std::uint8_t, kSrtpKeyMaterialBytes> sealed{};
  if (!Aes256GcmEncrypt({reinterpret_cast<const std::uint8_t*>(description_key.data()), 32},
                        in.stream_key, keys.key, sealed)) {
    return false;
  }
  Line(out, "a=ssrc:%" PRIu32, keys.ssrc);
  Line(out, "a=crypto:1 %s inline:%s", suite, Base64(sealed).c_str());
  // The index is encoded as its decimal text, not as a binary number: index 10 hands Base58 the
  // two bytes '1' and '0'.
  const std::string index = std::to_string(keys.initial_packet_index);
  Line(out, "a=num:%s",
       Base58({reinterpret_cast<const std::uint8_t*>(index.data()), index.size()},
              secrets.packet_index_alphabet)
           .c_str());
  return true;
}

}  // namespace

DescriptionSecrets DescriptionSecrets::BuildTime() {
  return {settings::kDescriptionPassphrase, settings::kStreamKeyAlphabet,
          settings::kPacketIndexAlphabet};
}

// in.clip is dereferenced without a check, so it must be set; in.entry may be null, which leaves
// out the orientation lines.
std::string BuildDescription(const DescriptionInputs& in, const DescriptionSecrets& secrets) {
  Md5HexKey description_key{};
  if (!Md5HexChain(secrets.passphrase, description_key)) return {};
  std::string sdp;
  Line(&sdp, "v=0");
  Line(&sdp, "o=- 0 0 IN IP4 127.0.0.1");
  Line(&sdp, "s=quorix-service");
  Line(&sdp, "t=0 0");
  Line(&sdp, "a=key:%s", Base58(in.stream_key, secrets.stream_key_alphabet).c_str());
  Line(&sdp, "a=type:%s", in.playback ? "playback" : "live");
  if (in.playback) {
    Line(&sdp, "a=duration:%" PRId64, in.duration_ms);
    Line(&sdp, "a=presentation-timestamp-range:%" PRId64 "/%" PRId64, in.ranges.audio_first,
         in.ranges.video_first);
    // Audio stands before video in each pair, in its own clock units. One second of 20 ms packets
    // and 25 pictures per second gives 0/0-47040/86400: the last values are where the last units
    // start, not where they end.
    Line(&sdp, "a=timestamp-range:%" PRId64 "/%" PRId64 "-%" PRId64 "/%" PRId64,
         in.ranges.audio_first, in.ranges.video_first, in.ranges.audio_last, in.ranges.video_last);
  }
  const Clip& clip = *in.clip;
  if (clip.has_video()) {
    const bool h264 = clip.codec == VideoCodec::kH264;
    Line(&sdp, "m=video 0 RTP/SAVP %d", kVideoPayloadType);
    Line(&sdp, "a=rtpmap:%d %s/90000", kVideoPayloadType, h264 ? "H264" : "AV1");
    if (h264 && !clip.sps.empty() && !clip.pps.empty()) {
      Line(&sdp, "a=fmtp:%d packetization-mode=1; sprop-parameter-sets=%s,%s", kVideoPayloadType,
           Base64(clip.sps).c_str(), Base64(clip.pps).c_str());
    }
    if (!CryptoLines(&sdp, in.video_suite.c_str(), in.video, in, secrets, description_key))
      return {};
    if (in.entry) {
      Line(&sdp, "a=orientation:%d", in.entry->orientation);
      Line(&sdp, "a=rotate:%d", in.entry->rotate);
      Line(&sdp, "a=mirror-horizontal:%d", in.entry->mirror_horizontal);
      Line(&sdp, "a=mirror-vertical:%d", in.entry->mirror_vertical);
    }
  }
  // Audio follows video so that the section order agrees with AudioChannel: 1 beside video, 0
  // alone.
  if (clip.has_audio()) {
    Line(&sdp, "m=audio 0 RTP/SAVP %d", kAudioPayloadType);
    Line(&sdp, "a=rtpmap:%d opus/48000/2", kAudioPayloadType);
    if (!CryptoLines(&sdp, "AES_CM_128_HMAC_SHA1_32", in.audio, in, secrets, description_key))
      return {};
  }
  return sdp;
}

std::string StatusReplyJson() { return "{\"apiVersion\":\"0.1\",\"data\":{\"status\":\"ok\"}}"; }

std::string ErrorReplyJson(int code, std::string_view message) {
  return "{\"apiVersion\":\"0.1\",\"error\":{\"code\":" + std::to_string(code) +
         ",\"message\":" + JsonString(message) + "}}";
}

// The CRLFs of the description turn into escapes here, as a JSON string cannot hold raw control
// characters.
std::string DescriptionReplyJson(std::string_view sdp) {
  return "{\"apiVersion\":\"0.1\",\"sdp\":" + JsonString(sdp) + "}";
}

// The offset counts from the start of the line, not from the end of the prefix: "a=type" with
// offset 7 turns "a=type:live" into "a=type:mive". The search ends at the first matching line even
// if that line is too short to change.
void FlipDescriptionByte(std::string* sdp, std::string_view prefix, std::int64_t offset) {
  if (sdp == nullptr || prefix.empty() || offset < 0) return;
  std::size_t line = 0;
  while (line < sdp->size()) {
    std::size_t next = sdp->find_first_of("\r\n", line);
    if (next == std::string::npos) next = sdp->size();
    if (std::string_view(*sdp).substr(line, next - line).starts_with(prefix)) {
      if (static_cast<std::size_t>(offset) < next - line)
        (*sdp)[line + static_cast<std::size_t>(offset)] ^= 0x01;
      return;
    }
    line = sdp->find_first_not_of("\r\n", next);
    if (line == std::string::npos) return;
  }
}

}  // namespace quorix::service
