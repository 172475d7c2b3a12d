// The plain functions through which the session and the two pipelines report to the player core,
// and through which the session takes a request's texts from it. Each receives `user` (the
// player's context) first; a raiser calls an entry only when it is set.
// Entries run on the raising thread (network, statistics, presentation, audio playout or audio
// render) and must return quickly.
#pragma once

#include <cstddef>
#include <cstdint>

struct StreamStatsRecord;  // the statistics record the session fills (stats_record.h)
struct RequestTexts;       // what a request takes from the player (request_texts.h)

// Installed in the session (PullStream).
struct StreamHooks {
  void* user = nullptr;
  // A session failure: the service's code and message, or one of the library's own codes
  // (QuorixPlayerErrorCode) with its text. `message` is a C text, never null, valid during the
  // call. The session calls it once per change of failure.
  void (*on_error)(void* user, int code, const char* message) = nullptr;
  // state: a QuorixPlayerState.
  void (*on_state)(void* user, int state) = nullptr;
  // kind: a StatsReportKind (stats_record.h).
  void (*on_stats)(void* user, StreamStatsRecord* record, int kind) = nullptr;
  // Copies the mode, the key, the secret key and the ids of the next request into *texts, read
  // under one lock, so the key that signs the request belongs with what the payload carries.
  // false (and *texts untouched) when user or texts is null. Network thread, once per request.
  bool (*take_request_texts)(void* user, RequestTexts* texts) = nullptr;
};

// Installed in the audio pipeline (AudioRender).
struct AudioRenderHooks {
  void* user = nullptr;
  void (*on_state)(void* user, int state) = nullptr;
  void (*on_waveform)(void* user, std::int16_t level) = nullptr;
};

// Installed in the video pipeline (VideoRender).
struct VideoRenderHooks {
  void* user = nullptr;
  void (*on_state)(void* user, int state) = nullptr;
};
