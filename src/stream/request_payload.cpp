/*
 * Turns one snapshot of the player's texts and one selected window into the JSON text of a
 * request. RequestPayloadFields gathers views without copying, and FormatPayload then checks,
 * escapes and prints them into the caller's buffer. Each refusal returns 0 and leaves the buffer
 * zeroed, so the length alone tells the caller whether there is something to send.
 */
#include "stream/request_payload.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/sdk_state.h"
#include "stream/json_escape.h"

namespace quorix::stream {

namespace {

// The text up to its terminator, or the whole field when it has none.
std::string_view Bounded(const char* text, std::size_t capacity) {
  // The search stops at `capacity`, so a field filled to its last byte is not read past its end.
  const void* nul = std::memchr(text, 0, capacity);
  return {text, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text)
                               : capacity};
}

using EscapedText = std::array<char, JsonEscapedCapacity(kPayloadTextLimit)>;

// The length is checked before escaping, so the limit applies to the raw bytes: a text of 256
// quotes is accepted although its escaped form is longer.
bool Escape(std::string_view text, EscapedText& out) {
  return text.size() <= kPayloadTextLimit && JsonEscape(text, out) >= 0;
}

}  // namespace

std::size_t FormatPayload(const PayloadFields& fields, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  // Clearing comes before the checks because the caller reuses the buffer: a refusal must not
  // leave the previous request's text in it.
  std::memset(buffer.data(), 0, buffer.size());
  // With other modes refused here, the else branch further down can only mean playback.
  if (fields.mode != kSessionModeLive && fields.mode != kSessionModePlayback) return 0;
  if (fields.timestamp_ms == 0) return 0;

  EscapedText os_name, os_version, device_id, secret_key, id;
  if (!Escape(fields.operating_system_name, os_name) ||
      !Escape(fields.operating_system_version, os_version) ||
      !Escape(fields.device_id, device_id) || !Escape(fields.secret_key, secret_key) ||
      !Escape(fields.mode == kSessionModeLive ? fields.stream_id : fields.playback_id, id)) {
    return 0;
  }

  int n = 0;
  if (fields.mode == kSessionModeLive) {
    n = std::snprintf(
        buffer.data(), buffer.size(),
        "{\"data\":{\"operatingSystemName\":\"%s\",\"operatingSystemVersion\":\"%s\","
        "\"deviceId\":\"%s\",\"secretKey\":\"%s\",\"platform\":\"Windows\","
        "\"serviceName\":\"LiveStreaming\",\"serviceType\":\"Pull\",\"streamType\":\"Live\","
        "\"streamId\":\"%s\",\"timestamp\":%lld}}",
        os_name.data(), os_version.data(), device_id.data(), secret_key.data(), id.data(),
        static_cast<long long>(fields.timestamp_ms));
  } else {
    // The conversions and arguments must stay in step: five texts, the timestamp, then operator
    // and value for the start and again for the end. The casts give the variadic call exactly the
    // types %d and %lld read.
    n = std::snprintf(
        buffer.data(), buffer.size(),
        "{\"data\":{\"operatingSystemName\":\"%s\",\"operatingSystemVersion\":\"%s\","
        "\"deviceId\":\"%s\",\"secretKey\":\"%s\",\"platform\":\"Windows\","
        "\"serviceName\":\"LiveStreaming\",\"serviceType\":\"Pull\",\"streamType\":\"Playback\","
        "\"playbackId\":\"%s\",\"timestamp\":%lld},\"params\":{\"startTimestamp\":"
        "{\"comparisonOperator\":%d,\"value\":%lld},\"endTimestamp\":{\"comparisonOperator\":%d,"
        "\"value\":%lld}}}",
        os_name.data(), os_version.data(), device_id.data(), secret_key.data(), id.data(),
        static_cast<long long>(fields.timestamp_ms), static_cast<int>(fields.start_operator),
        static_cast<long long>(fields.start_value_ms), static_cast<int>(fields.end_operator),
        static_cast<long long>(fields.end_value_ms));
  }
  // snprintf reports the length the whole text would have had; a truncated payload is refused
  // rather than sent with a length that claims bytes that were never written.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
    // By now snprintf has written as much as fits. In an 8192-byte buffer the longest accepted
    // payload is 8191 bytes, as the NUL takes the last one.
    std::memset(buffer.data(), 0, buffer.size());
    return 0;
  }
  return static_cast<std::size_t>(n);
}

PayloadFields RequestPayloadFields(const RequestTexts& texts, const PlaybackWindow& window,
                                   std::int64_t timestamp_ms) {
  PayloadFields fields;
  fields.operating_system_name = Bounded(core::operatingSystemName, core::kIdentityTextSize);
  fields.operating_system_version = Bounded(core::operatingSystemVersion, core::kIdentityTextSize);
  fields.device_id = Bounded(core::deviceId, core::kIdentityTextSize);
  // sizeof gives the capacity only while these members are arrays; a pointer member would cut the
  // text to the size of a pointer.
  fields.secret_key = Bounded(texts.secret_key, sizeof texts.secret_key);
  fields.stream_id = Bounded(texts.stream_id, sizeof texts.stream_id);
  fields.playback_id = Bounded(texts.playback_id, sizeof texts.playback_id);
  fields.mode = texts.mode;
  fields.timestamp_ms = timestamp_ms;
  fields.start_operator = window.start_operator;
  fields.start_value_ms = window.start_value_ms;
  fields.end_operator = window.end_operator;
  fields.end_value_ms = window.end_value_ms;
  return fields;
}

}  // namespace quorix::stream
