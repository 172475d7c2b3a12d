// What the player core asks of its session: the stream (PullStream) with its audio pipeline,
// audio output, video pipeline and video surface. The context talks to the session only through
// this interface, so settings and event delivery stay independent of how the session is built.
//
// Ownership: the player context owns its session from Init to the player's destruction.
// Threads: Shutdown and the control calls run on the application's thread; teardown() is read by
// every thread that raises a state event.
#pragma once

struct StreamHooks;
struct AudioRenderHooks;
struct VideoRenderHooks;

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

  // The audio output of the audio pipeline. Each returns false, and changes nothing, when the
  // pipeline or its output does not exist. Volume 0 to 100; the core clamps before calling.
  virtual bool SetOutputVolume(unsigned short volume) = 0;
  virtual bool GetOutputVolume(unsigned short* volume) const = 0;
  virtual bool SetOutputMuted(bool muted) = 0;

  // The video surface's background colour, 0xAARRGGBB. false when there is no surface.
  virtual bool SetBackgroundColor(int argb) = 0;
  virtual bool GetBackgroundColor(int* argb) const = 0;
};
