/*
 * Clears the context's buffer and hands it out first, then checks the session, the time and the
 * mode, and only then gathers the fields and formats them into that same buffer. The fields are
 * views, so the texts behind them must stay alive until FormatPayload returns.
 */
#include "stream/context_payload.h"

#include <cstring>
#include <span>

#include "core/player_context.h"
#include "core/sdk_state.h"
#include "stream/request_payload.h"

namespace quorix::stream {

namespace {

// Stops at the first NUL or, without one, at `capacity`, so an unterminated array is not read past
// its end.
std::string_view Bounded(const char* text, std::size_t capacity) {
  const void* nul = std::memchr(text, 0, capacity);
  return {text, nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text)
                               : capacity};
}

}  // namespace

void BuildContextPayload(PlayerContext* context, const PayloadSessionView& session,
                         std::int64_t timestamp_ms, char** text, int* length) {
  if (context == nullptr || text == nullptr) return;
  // Comes before the remaining checks so that an early return below leaves an empty text, not the
  // payload of an earlier attempt.
  std::memset(context->request_payload, 0, sizeof context->request_payload);
  *text = context->request_payload;
  if (length == nullptr || !session.has_stream || !session.has_audio_render) return;
  if (timestamp_ms == 0) return;

  // Held in a local because the fields below point into it.
  const RequestTexts texts = context->SnapshotRequestTexts();
  if (texts.mode != kSessionModeLive && texts.mode != kSessionModePlayback) {
    *length = 0;
    return;
  }
  PayloadFields fields;
  fields.operating_system_name = Bounded(core::operatingSystemName, core::kIdentityTextSize);
  fields.operating_system_version = Bounded(core::operatingSystemVersion, core::kIdentityTextSize);
  fields.device_id = Bounded(core::deviceId, core::kIdentityTextSize);
  fields.secret_key = Bounded(texts.secret_key, sizeof texts.secret_key);
  fields.stream_id = Bounded(texts.stream_id, sizeof texts.stream_id);
  fields.playback_id = Bounded(texts.playback_id, sizeof texts.playback_id);
  fields.mode = texts.mode;
  fields.timestamp_ms = timestamp_ms;
  fields.start_operator = session.start_operator;
  fields.start_value_ms = session.start_value_ms;
  fields.end_operator = session.end_operator;
  fields.end_value_ms = session.end_value_ms;

  const std::size_t n = FormatPayload(fields, std::span<char>(context->request_payload));
  if (n > 0) *length = static_cast<int>(n);
}

}  // namespace quorix::stream
