// A stand-in for the session behind a player context, for the core's own tests: it records what
// the context asks of the audio output and the video surface and the settings the control
// operations hand it, and carries a teardown flag the test controls. The real session replaces it
// in the integration tests.
#pragma once

#include "core/player_context.h"
#include "core/player_session.h"
#include "core/stream_hooks.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TestSession final : public PlayerSession {
 public:
  void InstallHooks(const StreamHooks& stream, const AudioRenderHooks& audio,
                    const VideoRenderHooks& video) override {
    stream_hooks = stream;
    audio_hooks = audio;
    video_hooks = video;
  }
  void Shutdown() override {
    teardown_flag.store(true);
    ++shutdowns;
    if (on_shutdown) on_shutdown();
  }
  bool teardown() const override { return teardown_flag.load(); }

  bool has_pipelines() const override { return pipelines; }
  // As the session does: a live player that was playing is not restarted.
  bool Start(const SessionSettings& settings) override {
    starts.push_back(settings);
    return settings.mode == kSessionModePlayback || !settings.player_was_playing;
  }
  bool Pause() override {
    ++pauses;
    return pause_stops;
  }
  bool Seek(long long position_ms) override {
    seeks.push_back(position_ms);
    return seek_restarts;
  }

  bool SetOutputVolume(unsigned short value) override {
    if (!has_output) return false;
    volume = value;
    return true;
  }
  bool GetOutputVolume(unsigned short* value) const override {
    if (!has_output) return false;
    *value = volume;
    return true;
  }
  bool SetOutputMuted(bool value) override {
    if (!has_output) return false;
    muted = value;
    return true;
  }
  bool SetBackgroundColor(int argb) override {
    if (!has_surface) return false;
    background = argb;
    return true;
  }
  bool GetBackgroundColor(int* argb) const override {
    if (!has_surface) return false;
    *argb = background;
    return true;
  }

  std::atomic<bool> teardown_flag{false};
  int shutdowns = 0;
  std::function<void()> on_shutdown;  // runs inside Shutdown, after the flag is set
  bool has_output = true;
  bool has_surface = true;
  unsigned short volume = 50;  // the output's initial volume
  bool muted = false;
  int background = static_cast<int>(0xFF000000u);  // the surface's initial colour
  bool pipelines = true;
  std::vector<SessionSettings> starts;  // every Start, in order
  int pauses = 0;
  bool pause_stops = true;  // what Pause answers: the session stopped (live)
  std::vector<long long> seeks;
  bool seek_restarts = false;  // what Seek answers: the session restarts (outside the queue)
  StreamHooks stream_hooks;
  AudioRenderHooks audio_hooks;
  VideoRenderHooks video_hooks;
};

// Gives an initialised player's context a TestSession and returns it (owned by the context).
inline TestSession* AttachTestSession(PlayerContext* context) {
  auto session = std::make_unique<TestSession>();
  TestSession* raw = session.get();
  context->stream = std::move(session);
  return raw;
}
