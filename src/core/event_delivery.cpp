#include "core/event_delivery.h"

#include "core/player_context.h"
#include "core/stats_record.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>

using quorix::player::QuorixPlayerListener;
using quorix::player::QuorixPlayerState;

namespace quorix::core {

namespace {

// Terminated copy of a 256-byte codec name field, which the raiser might leave unterminated.
std::string CodecName(const char (&field)[256]) {
  std::size_t n = 0;
  while (n < sizeof field && field[n] != '\0') ++n;
  return std::string(field, n);
}

bool UsesCCallbacks(const PlayerContext* context) {
  return context->use_c_callbacks.load(std::memory_order_relaxed);
}

// The video codec's name stays the one Established gave; only the note in parentheses after it
// (a decoder fallback, a refused format) follows the record, and goes again when the record
// drops it.
void FollowCodecNote(QuorixPlayerStatsVideoStreamImpl& video, const std::string& reported) {
  const std::string& shown = video.codec_name();
  const std::string base = shown.substr(0, shown.find(" ("));
  if (reported == shown) return;
  if (reported == base || reported.rfind(base + " (", 0) == 0) video.set_codec_name(reported);
}

// Brings the statistics object up to date with the record. Caller holds stats_mutex.
void UpdateStatsObject(PlayerContext* context, const StreamStatsRecord& record, int kind) {
  QuorixPlayerStatsImpl& stats = *context->stats;
  if (kind == kStatsEstablished) {
    if (record.has_audio) {
      stats.Append(new QuorixPlayerStatsAudioStreamImpl(
          CodecName(record.audio.codec_name), record.audio.channels, record.audio.sample_rate));
    }
    if (record.has_video) {
      stats.Append(new QuorixPlayerStatsVideoStreamImpl(CodecName(record.video.codec_name)));
    }
  } else if (kind == kStatsReset) {
    stats.DestroyStreams();
  }
  stats.SetTotals(record.media_time, record.received_bytes, record.buffered_time);
  // Channels, sample rate and codec names are fixed at Established; only counters move, and the
  // note the video codec's name may take on later (a decoder fallback, a refused format).
  if (record.has_audio) {
    if (QuorixPlayerStatsAudioStreamImpl* audio = stats.FirstAudio()) {
      audio->set_dropped_packets(record.audio.dropped_packets);
    }
  }
  if (record.has_video) {
    if (QuorixPlayerStatsVideoStreamImpl* video = stats.FirstVideo()) {
      video->Refresh(record.video.width, record.video.height, record.video.render_width,
                     record.video.render_height, record.video.dropped_frames,
                     record.video.frame_rate);
      FollowCodecNote(*video, CodecName(record.video.codec_name));
    }
  }
}

}  // namespace

void HandleState(void* user, int state) {
  auto* context = static_cast<PlayerContext*>(user);
  if (context == nullptr) return;
  if (!context->stream || context->stream->teardown()) return;

  int last = context->last_state.load(std::memory_order_acquire);
  do {
    if (last == state) return;
  } while (!context->last_state.compare_exchange_weak(last, state, std::memory_order_acq_rel,
                                                      std::memory_order_acquire));

  if (UsesCCallbacks(context)) {
    if (QuorixPlayerStateCallback callback = context->c_state.load(std::memory_order_acquire)) {
      callback(state);
    }
  } else if (QuorixPlayerListener* listener = context->listener.load(std::memory_order_acquire)) {
    listener->OnStateChanged(context->owner, static_cast<QuorixPlayerState>(state));
  }
}

void HandleStats(void* user, StreamStatsRecord* record, int kind) {
  auto* context = static_cast<PlayerContext*>(user);
  if (context == nullptr || record == nullptr || !context->stats) return;

  std::lock_guard<std::mutex> lock(context->stats_mutex);
  try {
    UpdateStatsObject(context, *record, kind);
  } catch (const std::bad_alloc&) {
    return;  // a stream object could not be made: this report ends here
  }

  if (UsesCCallbacks(context)) {
    QuorixPlayerStatsCallback callback = context->c_stats.load(std::memory_order_acquire);
    if (callback == nullptr) return;
    // Per-call blocks, so concurrent reports never share them; valid only during the call.
    QuorixPlayerAudioStatsBlock audio;
    QuorixPlayerVideoStatsBlock video;
    std::memcpy(&audio, &record->audio, sizeof audio);
    std::memcpy(&video, &record->video, sizeof video);
    // The receiver reads the names as C texts; never hand it one without a terminator.
    audio.codec_name[sizeof audio.codec_name - 1] = '\0';
    video.codec_name[sizeof video.codec_name - 1] = '\0';
    callback(kind, record->media_time, record->received_bytes, record->buffered_time,
             record->has_audio, record->has_video, &audio, &video);
  } else if (QuorixPlayerListener* listener = context->listener.load(std::memory_order_acquire)) {
    listener->OnStats(context->owner, context->stats.get());
  }
}

void HandleWaveform(void* user, std::int16_t level) {
  auto* context = static_cast<PlayerContext*>(user);
  if (context == nullptr) return;
  if (UsesCCallbacks(context)) {
    if (QuorixPlayerAudioWaveformCallback callback =
            context->c_waveform.load(std::memory_order_acquire)) {
      callback(level);
    }
  } else if (QuorixPlayerListener* listener = context->listener.load(std::memory_order_acquire)) {
    listener->OnAudioWaveform(context->owner, level);
  }
}

void HandleError(void* user, int code, const char* message) {
  auto* context = static_cast<PlayerContext*>(user);
  if (context == nullptr || !context->error) return;
  context->error->set_code(code);
  context->error->set_message(message);
  if (UsesCCallbacks(context)) {
    if (QuorixPlayerErrorCallback callback = context->c_error.load(std::memory_order_acquire)) {
      callback(context->error->code());
    }
  } else if (QuorixPlayerListener* listener = context->listener.load(std::memory_order_acquire)) {
    listener->OnError(context->owner, context->error.get());
  }
}

bool HandleTakeRequestTexts(void* user, RequestTexts* texts) {
  const auto* context = static_cast<const PlayerContext*>(user);
  if (context == nullptr || texts == nullptr) return false;
  *texts = context->SnapshotRequestTexts();
  return true;
}

StreamHooks MakeStreamHooks(PlayerContext* context) {
  StreamHooks hooks;
  hooks.user = context;
  hooks.on_error = HandleError;
  hooks.on_state = HandleState;
  hooks.on_stats = HandleStats;
  hooks.take_request_texts = HandleTakeRequestTexts;
  return hooks;
}

AudioRenderHooks MakeAudioRenderHooks(PlayerContext* context) {
  AudioRenderHooks hooks;
  hooks.user = context;
  hooks.on_state = HandleState;
  hooks.on_waveform = HandleWaveform;
  return hooks;
}

VideoRenderHooks MakeVideoRenderHooks(PlayerContext* context) {
  VideoRenderHooks hooks;
  hooks.user = context;
  hooks.on_state = HandleState;
  return hooks;
}

}  // namespace quorix::core
