// QuorixPlayer::Play, Pause and Seek: the player's settings become the state the session and
// its pipelines work from, and the session is started, stopped or repositioned.
//
// Threads: the application's. Each call returns at once; the session runs on the stream's
// network thread, which picks up the running flag (stored with release after everything else
// written here) on its next turn.
#include <quorix/player/player.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/decoder_choice.h"
#include "core/player_context.h"
#include "stream/pull_stream.h"
#include "video/decode/decoder_names.h"

namespace quorix::player {

namespace {

stream::PullStream* SessionOf(PlayerContext* context) {
  return context != nullptr ? dynamic_cast<stream::PullStream*>(context->stream.get()) : nullptr;
}

// Buffer time clamped to 2000 ms (stored back) and handed to both pipelines in seconds; the
// context's window to the surface.
void HandOverSettings(PlayerContext& context, stream::PullStream& session) {
  unsigned short buffer_ms = context.buffer_time.load(std::memory_order_relaxed);
  if (buffer_ms > kMaxBufferTimeMs) {
    buffer_ms = kMaxBufferTimeMs;
    context.buffer_time.store(buffer_ms, std::memory_order_relaxed);
  }
  const float seconds = static_cast<float>(buffer_ms) / 1000.0f;
  session.audio_render()->set_buffer_time(seconds);
  session.video_render()->buffer_time.store(seconds, std::memory_order_relaxed);
  if (video::VideoSurface* surface = session.video_render()->surface()) {
    surface->set_window(context.window.load(std::memory_order_relaxed));
  }
}

// The decoder name becomes the back-end kind and codec of the video decoder and the codec of
// VideoRender; the GPU entry at the chosen index of the first codec entry of that name gives the
// adapter identity. Without such an entry the decoder keeps the adapter it had.
void ChooseDecoderFor(PlayerContext& context, stream::PullStream& session) {
  char name[kCodecNameMaxLength + 1];
  {
    std::lock_guard<std::mutex> lock(context.text_mutex);
    std::memcpy(name, context.video_codec_name, sizeof name);
  }
  name[kCodecNameMaxLength] = '\0';
  const video::DecoderChoice choice = video::ChooseDecoder(name);
  video::VideoRender& render = *session.video_render();
  video::VideoDecoder& decoder = render.decoder();
  decoder.kind = choice.kind;
  decoder.codec = choice.codec;
  render.codec.store(static_cast<std::int32_t>(choice.codec), std::memory_order_relaxed);

  const VideoCodecGpuEntry* gpu = core::FindDecoderGpu(
      context.codec_entries, name, context.gpu_index.load(std::memory_order_relaxed));
  if (gpu == nullptr) return;
  decoder.adapter_luid = gpu->luid;
  const std::size_t n = std::min<std::size_t>(
      gpu->gpu_id_size > 0 ? static_cast<std::size_t>(gpu->gpu_id_size) : 0,
      std::min(sizeof gpu->gpu_id, decoder.gpu_id.size()));
  std::memcpy(decoder.gpu_id.data(), gpu->gpu_id, n);
}

}  // namespace

void QuorixPlayer::Play() {
  PlayerContext* context = context_;
  stream::PullStream* session = SessionOf(context);
  if (session == nullptr || session->audio_render() == nullptr ||
      session->video_render() == nullptr) {
    return;
  }
  const int mode = context->mode.load(std::memory_order_relaxed);
  session->set_mode(mode);
  const bool was_playing = context->playing.load(std::memory_order_relaxed);
  if (mode != kModePlayback) {
    if (was_playing) return;  // a live player that plays is not restarted
    HandOverSettings(*context, *session);
    ChooseDecoderFor(*context, *session);
  } else {
    HandOverSettings(*context, *session);
    session->audio_render()->set_paused(false);
    session->audio_render()->set_first_packet();
    // The decoder name and GPU index are frozen while playing, so a repeated Play would write
    // the same values; not rewriting them keeps them away from a reception that may be opening
    // the decoder right now.
    if (!was_playing) ChooseDecoderFor(*context, *session);
  }
  context->playing.store(true, std::memory_order_relaxed);
  session->set_running(true);
}

void QuorixPlayer::Pause() {
  PlayerContext* context = context_;
  stream::PullStream* session = SessionOf(context);
  if (session == nullptr) return;
  if (session->mode() != kModePlayback) {
    session->set_running(false);
    session->Close();
    context->playing.store(false, std::memory_order_relaxed);
  } else if (session->audio_render() != nullptr) {
    session->audio_render()->set_paused(true);
  }
}

void QuorixPlayer::Seek(long long position_ms) {
  PlayerContext* context = context_;
  stream::PullStream* session = SessionOf(context);
  if (session == nullptr || session->audio_render() == nullptr) return;
  if (session->mode() != kModePlayback) return;
  audio::AudioRender& audio = *session->audio_render();

  const float target = static_cast<float>(position_ms) / 1000.0f;
  if (audio.SeekWithinQueue(target)) return;

  // Outside what is buffered: restart the session at the new window start.
  session->set_seeking(true);
  session->set_running(false);
  session->Close();
  audio.set_paused(true);
  audio.ResetPlayback();
  if (session->video_render() != nullptr) session->video_render()->ResetPlayback();
  // A position before the recording's start asks for its first second.
  session->ResetPlaybackWindow(position_ms > 0 ? position_ms / 1000 : 0);
  session->set_seeking(false);
  Play();
}

}  // namespace quorix::player
