/*
 * Feeds one player's sound into the shared SDL device and turns SDL device events into OnStopped.
 * Start hands the callback over first, then sets up the subsystems, the event watch and the device
 * membership; Stop undoes these in reverse. Once joined, the device's mix calls Pull for the PCM
 * and then MixLevel for the gain. The threads share only atomics, while the two setup flags belong
 * to the playout thread.
 */
#include "audio/sdl/sdl_audio_output.h"

#include "platform/sdl_subsystems.h"

namespace quorix::audio {

namespace {
// Start and Stop pass the same mask, so the counted references balance.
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
    if (!platform::StartSdlSubsystems(kSubsystems)) return false;
    subsystems_started_ = true;
  }
  // Watching begins before the join and goes on when the join fails, which lets EventWatch notice
  // a playback device that appears later.
  if (!watching_) {
    SDL_AddEventWatch(&SDLAudioOutput::EventWatch, this);
    watching_ = true;
  }

  // Cleared before Join, because the first mix may read the gain before Join returns.
  muted_.store(false, std::memory_order_relaxed);
  const SDL_AudioDeviceID device = SdlSharedAudioDevice::Instance().Join(this);
  if (device == 0) {
    open_failed_.store(true, std::memory_order_relaxed);
    return false;
  }
  device_.store(device, std::memory_order_release);
  return true;
}

void SDLAudioOutput::Stop() {
  // Zeroing the id first stops EventWatch from matching a removal during the teardown, and makes a
  // second Stop skip Leave and OnStopped.
  const SDL_AudioDeviceID device = device_.exchange(0, std::memory_order_acq_rel);
  const bool held = device != 0 || watching_ || subsystems_started_;
  if (device != 0) SdlSharedAudioDevice::Instance().Leave(this);
  if (watching_) {
    // SDL runs watchers under its watcher lock, so once this returns no watch call is running.
    SDL_DelEventWatch(&SDLAudioOutput::EventWatch, this);
    watching_ = false;
  }
  if (subsystems_started_) {
    platform::StopSdlSubsystems(kSubsystems);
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
  // A level above 100 is ignored and the old one stays.
  if (level > 100) return;
  level_.store(level, std::memory_order_relaxed);
}

void SDLAudioOutput::OnDeviceChanged() {
  AudioOutputCallback* callback = callback_.load(std::memory_order_acquire);
  if (callback != nullptr) callback->OnStopped();
}

void SDLAudioOutput::Pull(std::uint8_t* buffer, std::int32_t byte_count, double clock) {
  AudioOutputCallback* callback = callback_.load(std::memory_order_acquire);
  if (callback == nullptr) return;  // the device handed a silent buffer
  callback->OnRender(buffer, byte_count, clock);
}

// Mute leaves level_ alone: at level 50 a sample of 1000 adds 500 to the mix, muted it adds 0, and
// Unmute brings back 500.
std::int32_t SDLAudioOutput::MixLevel() const {
  if (muted_.load(std::memory_order_relaxed)) return 0;
  return level_.load(std::memory_order_relaxed);
}

int SDLCALL SDLAudioOutput::EventWatch(void* user, SDL_Event* event) {
  auto* self = static_cast<SDLAudioOutput*>(user);
  if (event->type == SDL_AUDIODEVICEREMOVED) {
    const SDL_AudioDeviceID device = self->device_id();
    // For a removal `which` is the id of an opened device, so it can be compared with ours; for an
    // addition it is a device index, so it is not compared.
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
