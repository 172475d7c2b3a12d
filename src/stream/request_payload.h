// The request payload: the JSON text that identifies the device and the account and names the
// live stream or the recorded window wanted. It is encrypted and signed by SessionRequest.
// Pure functions: the caller owns every text and the buffer; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/request_texts.h"
#include "core/session_mode.h"
#include "stream/playback_window.h"

namespace quorix::stream {

inline constexpr std::size_t kPayloadBufferSize = 8192;
// The longest identity, key or id text accepted (the player keeps keys of up to 256 bytes);
// longer texts are refused, never cut.
inline constexpr std::size_t kPayloadTextLimit = 256;

struct PayloadFields {
  std::string_view operating_system_name;
  std::string_view operating_system_version;
  std::string_view device_id;
  std::string_view secret_key;
  std::string_view stream_id;    // live mode only
  std::string_view playback_id;  // playback mode only
  SessionMode mode = kSessionModeLive;
  std::int64_t timestamp_ms = 0;  // wall clock, milliseconds since 1970; 0 means "no time"
  // Playback only: the window filters chosen by SelectPlaybackWindow.
  std::int32_t start_operator = 0;
  std::int64_t start_value_ms = 0;
  std::int32_t end_operator = 0;
  std::int64_t end_value_ms = 0;
};

// Clears `buffer` and formats the payload into it, NUL-terminated. Every text is JSON-escaped
// (ordinary values come out unchanged). Returns the payload length in bytes, or 0 when nothing
// may be sent: an unknown mode, a timestamp of 0, a text over kPayloadTextLimit bytes, or a
// payload that would not fit with its NUL (never a truncated text).
std::size_t FormatPayload(const PayloadFields& fields, std::span<char> buffer);

// The fields of one request: the mode, secret key and ids of `texts` (one snapshot of the
// player), the SDK's identity texts, the filters `window` was last selected with (sent in
// playback only) and `timestamp_ms`. The views point into `texts` and the SDK's identity
// buffers, so they are valid while `texts` lives and the SDK is not shut down.
PayloadFields RequestPayloadFields(const RequestTexts& texts, const PlaybackWindow& window,
                                   std::int64_t timestamp_ms);

}  // namespace quorix::stream
