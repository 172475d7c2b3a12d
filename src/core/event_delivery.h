// The handlers the player core installs as hooks in the session and both pipelines, and the
// records that carry them. Each handler receives the player's context as `user`, returns at once
// when it is null, and forwards the event either to the C callbacks (a player made through
// QuorixPlayerCreateInstance) or to the listener, never both. A missing receiver drops the event.
//
// Threads: handlers run on the raising thread (network, statistics, presentation, audio playout,
// audio render), several at the same time.
#pragma once

#include "core/stream_hooks.h"

#include <cstdint>

struct PlayerContext;

namespace quorix::core {

// State event. A state equal to the last delivered one is dropped; the test-and-store is one
// compare-exchange, so two threads raising the same state give one event. Dropped too once the
// context has no session or the session is being torn down.
void HandleState(void* user, int state);

// Statistics event (kind: StatsReportKind). Reset empties the stream list, Established fills it,
// every kind refreshes the values. Reports of the network and the statistics thread are
// serialised, because a Reset destroys the stream objects a Periodic report walks.
void HandleStats(void* user, StreamStatsRecord* record, int kind);

// Waveform level of the packet being played, forwarded as is.
void HandleWaveform(void* user, std::int16_t level);

// Error event: the code (C callback) or the error object with code and message (listener).
void HandleError(void* user, int code, const char* message);

// The texts of the next request, from one snapshot of the context; false when user is null.
bool HandleTakeRequestTexts(void* user, RequestTexts* texts);

// The hook records with user = context.
StreamHooks MakeStreamHooks(PlayerContext* context);
AudioRenderHooks MakeAudioRenderHooks(PlayerContext* context);
VideoRenderHooks MakeVideoRenderHooks(PlayerContext* context);

}  // namespace quorix::core
