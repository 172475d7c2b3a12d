// The seam between the audio pipeline and a sound device. An output plays 48 kHz stereo 16-bit
// interleaved PCM on the system's default device and pulls that PCM from its callback whenever the
// device has room; the pipeline (AudioRender) is the callback.
//
// Threads: the audio playout thread calls Start and Stop; application threads call Mute, Unmute,
// SetVolume and volume at any time, also while Start or Stop run; the output's own render thread
// (or the system's audio thread) calls OnRender and OnStopped.
#pragma once

#include <cstdint>
#include <memory>

namespace quorix::audio {

class AudioOutputCallback {
 public:
  virtual ~AudioOutputCallback() = default;
  // Every end of the output's render loop, whether asked for by Stop or caused by a failing
  // device, and every change of the default device or of a device's state. May arrive on the
  // render thread, on the system's notification thread or on the thread inside Stop, also more
  // than once per cycle; it must only record the fact and return.
  virtual void OnStopped() = 0;
  // Fill `buffer` with exactly `byte_count` bytes of PCM (always a whole number of 4-byte frames).
  // `clock` is wall-clock seconds since the output's render loop started. Runs on the output's
  // time-critical render thread.
  virtual void OnRender(std::uint8_t* buffer, std::int32_t byte_count, double clock) = 0;
};

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;  // does not stop: Stop comes first
  // Opens the default render device and starts pulling PCM from `callback`. The callback is kept
  // after Stop. false when any step fails; what was created until then is released by Stop, and
  // the output keeps watching for devices so that a device that appears later is reported through
  // OnStopped.
  virtual bool Start(AudioOutputCallback* callback) = 0;
  // Ends the render loop (joined before this returns) and releases the device. Safe after a Start
  // that failed halfway and when never started.
  virtual void Stop() = 0;
  // Silences the running stream without changing the stored level. A later Start plays at the
  // stored level again.
  virtual void Mute() = 0;
  // Plays the running stream at the stored level again.
  virtual void Unmute() = 0;
  // `level` 0..100 (percent of full scale); a level above 100 is ignored. Stored for the next
  // Start and applied at once to a running stream (also while muted).
  virtual void SetVolume(std::uint16_t level) = 0;
  // The stored level, 50 until SetVolume changed it.
  virtual std::uint16_t volume() const = 0;
};

// The output this platform plays through: WASAPI on Windows, SDL2 elsewhere. Never null.
std::unique_ptr<AudioOutput> CreateDefaultAudioOutput();

}  // namespace quorix::audio
