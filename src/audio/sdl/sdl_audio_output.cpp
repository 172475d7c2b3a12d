#include "audio/sdl/sdl_audio_output.h"

#include <cstring>

#include "platform/clock.h"

namespace quorix::audio {

namespace {
constexpr Uint32 kSubsystems = SDL_INIT_AUDIO | SDL_INIT_EVENTS;
}

std::unique_ptr<AudioOutput> CreateDefaultAudioOutput() {
  return std::make_unique<SDLAudioOutput>();
}

SDLAudioOutput::~SDLAudioOutput() { Stop(); }

bool SDLAudioOutput::Start(AudioOutputCallback* callback) {
  callback_.store(callback, std::memory_order_release);
  if (device_id() != 0) return true;  // already running
  open_failed_.store(false, std::memory_order_relaxed);
  if (!subsystems_started_) {
    if (SDL_InitSubSystem(kSubsystems) != 0) return false;
    subsystems_started_ = true;
  }
  if (!watching_) {
    SDL_AddEventWatch(&SDLAudioOutput::EventWatch, this);
    watching_ = true;
  }

  SDL_AudioSpec wanted;
  std::memset(&wanted, 0, sizeof(wanted));
  wanted.freq = 48000;
  wanted.format = AUDIO_S16LSB;
  wanted.channels = 2;
  wanted.samples = kCallbackFrames;
  wanted.callback = &SDLAudioOutput::AudioCallback;
  wanted.userdata = this;
  SDL_AudioSpec obtained;
  // No changes allowed: SDL converts to whatever the device really takes, so the callback always
  // sees 48 kHz stereo S16.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device == 0) {
    open_failed_.store(true, std::memory_order_relaxed);
    return false;
  }
  muted_.store(false, std::memory_order_relaxed);
  origin_ms_.store(platform::WallClockMilliseconds(), std::memory_order_relaxed);
  device_.store(device, std::memory_order_release);
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void SDLAudioOutput::Stop() {
  const SDL_AudioDeviceID device = device_.exchange(0, std::memory_order_acq_rel);
  const bool held = device != 0 || watching_ || subsystems_started_;
  if (device != 0) SDL_CloseAudioDevice(device);
  if (watching_) {
    // SDL runs watchers under its watcher lock, so once this returns no watch call is running.
    SDL_DelEventWatch(&SDLAudioOutput::EventWatch, this);
    watching_ = false;
  }
  if (subsystems_started_) {
    SDL_QuitSubSystem(kSubsystems);
    subsystems_started_ = false;
  }
  open_failed_.store(false, std::memory_order_relaxed);
  if (held) {
#if SDL_VERSION_ATLEAST(2, 0, 16)
    // Start and Stop run on the audio playout thread, which SDL did not create: SDL keeps that
    // thread's error state in thread-local storage it never frees on its own, which would leak a
    // little at every session.
    SDL_TLSCleanup();
#endif
  }
  AudioOutputCallback* callback = callback_.load(std::memory_order_acquire);
  if (device != 0 && callback != nullptr) callback->OnStopped();
}

void SDLAudioOutput::Mute() { muted_.store(true, std::memory_order_relaxed); }

void SDLAudioOutput::Unmute() { muted_.store(false, std::memory_order_relaxed); }

void SDLAudioOutput::SetVolume(std::uint16_t level) {
  if (level > 100) return;
  level_.store(level, std::memory_order_relaxed);
}

void SDLAudioOutput::OnDeviceChanged() {
  AudioOutputCallback* callback = callback_.load(std::memory_order_acquire);
  if (callback != nullptr) callback->OnStopped();
}

void SDLCALL SDLAudioOutput::AudioCallback(void* user, Uint8* stream, int length) {
  static_cast<SDLAudioOutput*>(user)->Render(stream, length);
}

void SDLAudioOutput::Render(Uint8* stream, int length) {
  AudioOutputCallback* callback = callback_.load(std::memory_order_acquire);
  if (callback == nullptr || length <= 0) {
    if (length > 0) std::memset(stream, 0, static_cast<std::size_t>(length));
    return;
  }
  const std::int64_t elapsed_ms =
      platform::WallClockMilliseconds() - origin_ms_.load(std::memory_order_relaxed);
  const float clock = static_cast<float>(elapsed_ms) / 1000.0f;
  callback->OnRender(stream, length, static_cast<double>(clock));
  ApplyGain(stream, length);
}

void SDLAudioOutput::ApplyGain(Uint8* stream, int length) const {
  if (muted_.load(std::memory_order_relaxed)) {
    std::memset(stream, 0, static_cast<std::size_t>(length));
    return;
  }
  const std::int32_t level = level_.load(std::memory_order_relaxed);
  if (level >= 100) return;
  // Integer gain, truncating toward zero: level 100 is exact and every level is reproducible.
  const int samples = length / 2;
  for (int i = 0; i < samples; ++i) {
    std::int16_t sample;
    std::memcpy(&sample, stream + 2 * i, 2);
    sample = static_cast<std::int16_t>(static_cast<std::int32_t>(sample) * level / 100);
    std::memcpy(stream + 2 * i, &sample, 2);
  }
}

int SDLCALL SDLAudioOutput::EventWatch(void* user, SDL_Event* event) {
  auto* self = static_cast<SDLAudioOutput*>(user);
  if (event->type == SDL_AUDIODEVICEREMOVED) {
    const SDL_AudioDeviceID device = self->device_id();
    if (event->adevice.iscapture == 0 && device != 0 && event->adevice.which == device) {
      self->OnDeviceChanged();
    }
  } else if (event->type == SDL_AUDIODEVICEADDED) {
    if (event->adevice.iscapture == 0 && self->open_failed_.load(std::memory_order_relaxed)) {
      self->OnDeviceChanged();
    }
  }
  return 1;
}

}  // namespace quorix::audio
