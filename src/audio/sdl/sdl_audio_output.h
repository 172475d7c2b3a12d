// Audio output through SDL2 (the Linux back-end): one player's stream in the process's shared
// playback device (SdlSharedAudioDevice: 48 kHz stereo signed 16-bit, opened by the first output
// that starts, closed by the last that stops), which mixes it with the other players' streams at
// this output's gain (volume and mute).
//
// Threads: Start and Stop on the audio playout thread; Mute, Unmute, SetVolume and volume on any
// thread; the pull (OnRender) and the gain on SDL's audio thread; device events on whichever
// thread SDL posts them from (its audio or hot-plug thread, or a thread that pushes an event).
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>

#include "audio/audio_output.h"
#include "audio/sdl/sdl_shared_device.h"

namespace quorix::audio {

class SDLAudioOutput final : public AudioOutput, private SharedAudioSource {
 public:
  // Frames per device buffer: 10 ms at 48 kHz, the shared-mode period of common devices.
  static constexpr int kCallbackFrames = SdlSharedAudioDevice::kCallbackFrames;

  SDLAudioOutput() = default;
  ~SDLAudioOutput() override;  // stops if still started
  SDLAudioOutput(const SDLAudioOutput&) = delete;
  SDLAudioOutput& operator=(const SDLAudioOutput&) = delete;

  // Joins SDL's audio and event subsystems (reference counted, so an application using SDL
  // itself is not disturbed), starts watching device events and joins the shared device (opening
  // it when no other output plays). The gain becomes level / 100 (not muted).
  bool Start(AudioOutputCallback* callback) override;
  // Leaves the shared device (no OnRender runs once this returns; the last output to leave closes
  // it), stops the watch, leaves the subsystems, and reports OnStopped when it had been playing,
  // as every end of the render loop is reported.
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
  static int SDLCALL EventWatch(void* user, SDL_Event* event);
  // SharedAudioSource (SDL's audio thread, the device's source lock held).
  void Pull(std::uint8_t* buffer, std::int32_t byte_count, double clock) override;
  std::int32_t MixLevel() const override;

  std::atomic<AudioOutputCallback*> callback_{nullptr};
  std::atomic<std::uint16_t> level_{50};  // percent
  std::atomic<bool> muted_{false};
  std::atomic<SDL_AudioDeviceID> device_{0};
  std::atomic<bool> open_failed_{false};  // Start found no usable device; watch for new ones
  bool subsystems_started_ = false;       // playout thread
  bool watching_ = false;                 // playout thread
};

}  // namespace quorix::audio
