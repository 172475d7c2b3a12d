// What the player core asks of its session: the stream (PullStream) with its audio pipeline,
// audio output, video pipeline and video surface. The context talks to the session only through
// this interface, so settings and event delivery stay independent of how the session is built.
//
// Ownership: the player context owns its session from Init to the player's destruction.
// Threads: Shutdown and the control calls run on the application's thread (or inside one of the
// player's callbacks, see player.hpp); teardown() is read by every thread that raises a state
// event.
#pragma once

#include <cstdint>

#include "core/session_mode.h"
#include "video/decode/video_decoder.h"

struct StreamHooks;
struct AudioRenderHooks;
struct VideoRenderHooks;

// What Play hands the session: one value, copied on the application's thread and taken by the
// session's network thread, which alone applies it to the pipelines (before it starts them, and
// while a recording plays). No application thread writes into a pipeline.
struct SessionSettings {
  SessionMode mode = kSessionModeLive;
  float buffer_time_s = 0.0f;  // seconds, 0 to 2
  void* window = nullptr;      // native window to draw into; borrowed from the application
  // Whether this Play chose the decoder: every live Play that starts a session, and the first
  // playback Play (later ones find the name and GPU frozen and leave the decoder as it is).
  bool choose_decoder = false;
  quorix::video::DecoderSelection decoder;
  // The player's playing flag as Play found it: a live player that plays is not restarted.
  bool player_was_playing = false;
};

class PlayerSession {
 public:
  virtual ~PlayerSession() = default;

  // Installs the core's hooks in the stream and both pipelines. Called once by Init before any
  // session attempt can run.
  virtual void InstallHooks(const StreamHooks& stream, const AudioRenderHooks& audio,
                            const VideoRenderHooks& video) = 0;

  // The destructor path: clears the running flag, closes the connection and tears the session
  // down (sets the teardown flag, wakes and joins the network and statistics threads, stops and
  // destroys both pipelines). No hook is called once it returns.
  virtual void Shutdown() = 0;

  // Set from the start of Shutdown on; after it no state event is delivered. Any thread.
  virtual bool teardown() const = 0;

  // Both pipelines exist (Play needs them; Pause needs only the session).
  virtual bool has_pipelines() const = 0;

  // ---- control: what Play, Pause and Seek mean, in one place ----
  // Play. Takes the mode at once. Live: a player that was playing is left alone (false);
  // otherwise the settings are published and the running flag set, and the network thread
  // connects. Playback: the sound is unpaused and its next packet re-anchors the running
  // position; the settings are published and the running flag set, so a recording that is
  // paused, running or ended plays on. The settings reach the pipelines on the network thread
  // (released with the running flag, acquired by that thread). false only when nothing started.
  virtual bool Start(const SessionSettings& settings) = 0;
  // Pause. Live (or a session that never played): clears the running flag and closes the
  // connection, so reception ends at once and Stopped follows; returns true (the player is no
  // longer playing). Playback: pauses the sound only; the download goes on; returns false.
  virtual bool Pause() = 0;
  // Seek, playback only (live: nothing, false). A position inside the queued sound moves the
  // sound there without a connection (false). Otherwise the session is stopped, the sound
  // paused, the playback window restarted at the position's whole second, and the network
  // thread empties both pipelines before its next request; returns true, and the caller then
  // plays again (Start) with the player's settings.
  virtual bool Seek(long long position_ms) = 0;

  // The audio output of the audio pipeline. Each returns false, and changes nothing, when the
  // pipeline or its output does not exist. Volume 0 to 100; the core clamps before calling.
  virtual bool SetOutputVolume(unsigned short volume) = 0;
  virtual bool GetOutputVolume(unsigned short* volume) const = 0;
  virtual bool SetOutputMuted(bool muted) = 0;

  // The video surface's background colour, 0xAARRGGBB. false when there is no surface.
  virtual bool SetBackgroundColor(int argb) = 0;
  virtual bool GetBackgroundColor(int* argb) const = 0;
};
