// The work behind the build_payload hook: the request payload of one attempt, made from the
// player's texts (one consistent snapshot), the SDK's identity texts and the playback window,
// into the context's 8192-byte payload buffer.
//
// Thread: the network thread (the only writer of the payload buffer). The session object's hook
// adapter supplies what the context cannot see: whether the session and its audio pipeline
// exist, the window filters, and the wall-clock time.
#pragma once

#include <cstdint>

struct PlayerContext;

namespace quorix::stream {

struct PayloadSessionView {
  bool has_stream = false;
  bool has_audio_render = false;
  // The filters SelectPlaybackWindow chose; sent in playback mode only.
  std::int32_t start_operator = 0;
  std::int64_t start_value_ms = 0;
  std::int32_t end_operator = 0;
  std::int64_t end_value_ms = 0;
};

// With a context and a place for the pointer: clears the whole payload buffer and points *text
// at it. Then, when there is a stream with an audio pipeline, `timestamp_ms` is not 0 and the
// payload could be formatted, sets *length to its byte count; otherwise *length is left as the
// caller set it (0), except that a mode other than live or playback sets it to 0.
void BuildContextPayload(PlayerContext* context, const PayloadSessionView& session,
                         std::int64_t timestamp_ms, char** text, int* length);

}  // namespace quorix::stream
