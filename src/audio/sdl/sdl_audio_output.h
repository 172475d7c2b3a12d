// Audio output through SDL2 (the Linux back-end): the default playback device at 48 kHz stereo
// signed 16-bit, pulled by SDL's audio thread, with volume and mute applied as a gain on the PCM.
//
// Threads: Start and Stop on the audio playout thread; Mute, Unmute, SetVolume and volume on any
// thread; OnRender and the gain on SDL's audio thread; device events on whichever thread SDL
// posts them from (its audio or hot-plug thread, or a thread that pushes an event).
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>

#include "audio/audio_output.h"

namespace quorix::audio {

class SDLAudioOutput final : public AudioOutput {
 public:
  // Frames per SDL callback: 10 ms at 48 kHz, the shared-mode period of common devices.
  static constexpr int kCallbackFrames = 480;

  SDLAudioOutput() = default;
  ~SDLAudioOutput() override;  // stops if still started
  SDLAudioOutput(const SDLAudioOutput&) = delete;
  SDLAudioOutput& operator=(const SDLAudioOutput&) = delete;

  // Joins SDL's audio and event subsystems (reference counted, so an application using SDL
  // itself is not disturbed), starts watching device events, opens the default device and
  // unpauses it. The gain becomes level / 100 (not muted).
  bool Start(AudioOutputCallback* callback) override;
  // Closes the device (SDL joins its audio thread, so no OnRender runs afterwards), stops the
  // watch, leaves the subsystems, and reports OnStopped when a device had been open, as every end
  // of the render loop is reported.
  void Stop() override;
  void Mute() override;
  void Unmute() override;
  void SetVolume(std::uint16_t level) override;
  std::uint16_t volume() const override { return level_.load(std::memory_order_relaxed); }

  // Our device went away, or a playback device appeared while Start had failed: the callback
  // learns of it as OnStopped and restarts the output.
  void OnDeviceChanged();

  SDL_AudioDeviceID device_id() const { return device_.load(std::memory_order_acquire); }

 private:
  static void SDLCALL AudioCallback(void* user, Uint8* stream, int length);
  static int SDLCALL EventWatch(void* user, SDL_Event* event);
  void Render(Uint8* stream, int length);
  void ApplyGain(Uint8* stream, int length) const;

  std::atomic<AudioOutputCallback*> callback_{nullptr};
  std::atomic<std::uint16_t> level_{50};  // percent
  std::atomic<bool> muted_{false};
  std::atomic<SDL_AudioDeviceID> device_{0};
  std::atomic<bool> open_failed_{false};  // Start found no usable device; watch for new ones
  std::atomic<std::int64_t> origin_ms_{0};  // wall clock when the device was unpaused
  bool subsystems_started_ = false;  // playout thread
  bool watching_ = false;            // playout thread
};

}  // namespace quorix::audio
