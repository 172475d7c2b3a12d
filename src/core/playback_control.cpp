// QuorixPlayer::Play, Pause and Seek: the player's settings become one value that the session
// takes (SessionSettings), and the session is started, stopped or repositioned. What each
// operation means in each mode is the session's (PlayerSession::Start, Pause, Seek); this file
// reads the context and keeps its playing flag.
//
// Threads: the application's (or a callback's, see player.hpp). Each call returns at once; the
// session's network thread applies the settings to the pipelines on its next turn.
#include <quorix/player/player.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/decoder_choice.h"
#include "core/player_context.h"
#include "video/decode/decoder_names.h"

namespace quorix::player {

namespace {

// The decoder name becomes the back-end kind and codec; the GPU entry at the chosen index of
// the first codec entry of that name gives the adapter identity. Without such an entry the
// decoder keeps the adapter it had.
video::DecoderSelection SelectDecoderFor(PlayerContext& context) {
  char name[kCodecNameMaxLength + 1];
  {
    std::lock_guard<platform::Mutex> lock(context.text_mutex);
    std::memcpy(name, context.video_codec_name, sizeof name);
  }
  name[kCodecNameMaxLength] = '\0';
  const video::DecoderChoice choice = video::ChooseDecoder(name);
  video::DecoderSelection selection;
  selection.kind = choice.kind;
  selection.codec = choice.codec;
  const VideoCodecGpuEntry* gpu = core::FindDecoderGpu(
      context.codec_entries, name, context.gpu_index.load(std::memory_order_relaxed));
  if (gpu == nullptr) return selection;
  selection.has_gpu = true;
  selection.adapter_luid = gpu->luid;
  selection.gpu_id_size =
      std::min<std::size_t>(gpu->gpu_id_size > 0 ? static_cast<std::size_t>(gpu->gpu_id_size) : 0,
                            std::min(sizeof gpu->gpu_id, selection.gpu_id.size()));
  std::memcpy(selection.gpu_id.data(), gpu->gpu_id, selection.gpu_id_size);
  return selection;
}

// The settings of this Play: the mode, the buffer time clamped to 2000 ms (stored back) in
// seconds, the window, and the decoder when this Play chooses it.
SessionSettings SettingsFor(PlayerContext& context) {
  SessionSettings settings;
  settings.mode = context.mode.load(std::memory_order_relaxed);
  settings.player_was_playing = context.playing.load(std::memory_order_relaxed);
  unsigned short buffer_ms = context.buffer_time.load(std::memory_order_relaxed);
  if (buffer_ms > kMaxBufferTimeMs) {
    buffer_ms = kMaxBufferTimeMs;
    context.buffer_time.store(buffer_ms, std::memory_order_relaxed);
  }
  settings.buffer_time_s = static_cast<float>(buffer_ms) / 1000.0f;
  settings.window = context.window.load(std::memory_order_relaxed);
  // The decoder name and GPU index are frozen while playing, so a repeated playback Play would
  // choose the same decoder; it leaves the choice already made as it is.
  settings.choose_decoder = !settings.player_was_playing;
  if (settings.choose_decoder) settings.decoder = SelectDecoderFor(context);
  return settings;
}

}  // namespace

void QuorixPlayer::Play() {
  PlayerContext* context = context_;
  PlayerSession* session = context != nullptr ? context->stream.get() : nullptr;
  if (session == nullptr || !session->has_pipelines()) return;
  const SessionMode mode = context->mode.load(std::memory_order_relaxed);
  if (mode != kSessionModePlayback && context->playing.load(std::memory_order_relaxed)) {
    // A live player that plays is not restarted; the session still takes the mode.
    SessionSettings settings;
    settings.mode = mode;
    settings.player_was_playing = true;
    session->Start(settings);
    return;
  }
  if (!session->Start(SettingsFor(*context))) return;
  context->playing.store(true, std::memory_order_relaxed);
}

void QuorixPlayer::Pause() {
  PlayerContext* context = context_;
  PlayerSession* session = context != nullptr ? context->stream.get() : nullptr;
  if (session == nullptr) return;
  if (session->Pause()) context->playing.store(false, std::memory_order_relaxed);
}

void QuorixPlayer::Seek(long long position_ms) {
  PlayerContext* context = context_;
  PlayerSession* session = context != nullptr ? context->stream.get() : nullptr;
  if (session == nullptr || !session->has_pipelines()) return;
  // Outside what is queued the session restarts at the new window; it plays again with the
  // player's settings.
  if (session->Seek(position_ms)) Play();
}

}  // namespace quorix::player
