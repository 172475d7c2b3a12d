#include "audio/sdl/sdl_shared_device.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "video/decode/media_clock.h"

namespace quorix::audio {

void AccumulateScaled(const std::int16_t* samples, std::size_t count, std::int32_t level,
                      std::int32_t* accumulator) {
  if (level <= 0) return;
  if (level >= 100) {
    for (std::size_t i = 0; i < count; ++i) accumulator[i] += samples[i];
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    accumulator[i] += static_cast<std::int32_t>(samples[i]) * level / 100;
  }
}

void SaturateInto(const std::int32_t* accumulator, std::size_t count, std::int16_t* out) {
  constexpr std::int32_t kLow = std::numeric_limits<std::int16_t>::min();
  constexpr std::int32_t kHigh = std::numeric_limits<std::int16_t>::max();
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::int16_t>(std::clamp(accumulator[i], kLow, kHigh));
  }
}

SdlSharedAudioDevice& SdlSharedAudioDevice::Instance() {
  static SdlSharedAudioDevice* const instance = new SdlSharedAudioDevice();
  return *instance;
}

SDL_AudioDeviceID SdlSharedAudioDevice::Join(SharedAudioSource* source) {
  if (source == nullptr) return 0;
  std::lock_guard<platform::Mutex> lifecycle(lifecycle_lock_);
  {
    std::lock_guard<platform::Mutex> sources(source_lock_);
    if (device_ != 0) {
      if (std::none_of(sources_.begin(), sources_.end(),
                       [&](const Entry& e) { return e.source == source; })) {
        sources_.push_back(Entry{source, platform::WallClockMilliseconds()});
      }
      return device_;
    }
  }

  SDL_AudioSpec wanted;
  std::memset(&wanted, 0, sizeof(wanted));
  wanted.freq = static_cast<int>(video::kAudioClockHz);
  wanted.format = AUDIO_S16LSB;
  wanted.channels = 2;
  wanted.samples = kCallbackFrames;
  wanted.callback = &SdlSharedAudioDevice::Callback;
  wanted.userdata = this;
  SDL_AudioSpec obtained;
  // No changes allowed: SDL converts to whatever the device really takes, so the mix is always
  // 48 kHz stereo S16. The device opens paused; nothing is pulled before it is unpaused below.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
  if (device == 0) return 0;
  {
    std::lock_guard<platform::Mutex> sources(source_lock_);
    device_ = device;
    sources_.push_back(Entry{source, platform::WallClockMilliseconds()});
  }
  SDL_PauseAudioDevice(device, 0);
  return device;
}

void SdlSharedAudioDevice::Leave(SharedAudioSource* source) {
  std::lock_guard<platform::Mutex> lifecycle(lifecycle_lock_);
  SDL_AudioDeviceID to_close = 0;
  {
    std::lock_guard<platform::Mutex> sources(source_lock_);
    const auto it = std::find_if(sources_.begin(), sources_.end(),
                                 [&](const Entry& e) { return e.source == source; });
    if (it == sources_.end()) return;
    sources_.erase(it);
    if (sources_.empty()) {
      to_close = device_;
      device_ = 0;
    }
  }
  // Outside the source lock: closing joins SDL's audio thread, which may be waiting for it.
  if (to_close != 0) SDL_CloseAudioDevice(to_close);
}

SDL_AudioDeviceID SdlSharedAudioDevice::device() const {
  std::lock_guard<platform::Mutex> sources(source_lock_);
  return device_;
}

std::size_t SdlSharedAudioDevice::source_count() const {
  std::lock_guard<platform::Mutex> sources(source_lock_);
  return sources_.size();
}

std::uint64_t SdlSharedAudioDevice::mixed_buffers() const {
  std::lock_guard<platform::Mutex> sources(source_lock_);
  return mixed_buffers_;
}

double SdlSharedAudioDevice::mix_seconds() const {
  std::lock_guard<platform::Mutex> sources(source_lock_);
  return mix_seconds_;
}

void SDLCALL SdlSharedAudioDevice::Callback(void* user, Uint8* stream, int length) {
  static_cast<SdlSharedAudioDevice*>(user)->Mix(stream, length);
}

void SdlSharedAudioDevice::Mix(Uint8* stream, int length) {
  if (length <= 0) return;
  const auto bytes = static_cast<std::size_t>(length);
  const std::size_t samples = bytes / 2;
  std::lock_guard<platform::Mutex> sources(source_lock_);
  const double started = platform::MonotonicSeconds();
  ++mixed_buffers_;
  if (sources_.empty()) {
    std::memset(stream, 0, bytes);
    return;
  }
  // Sized on the first buffer (SDL's buffer size is fixed while the device is open) and kept.
  if (scratch_.size() < samples) scratch_.resize(samples);
  if (accumulator_.size() < samples) accumulator_.resize(samples);
  std::fill(accumulator_.begin(), accumulator_.begin() + static_cast<std::ptrdiff_t>(samples), 0);
  const std::int64_t now_ms = platform::WallClockMilliseconds();
  for (const Entry& entry : sources_) {
    auto* scratch = reinterpret_cast<std::uint8_t*>(scratch_.data());
    std::memset(scratch, 0, bytes);
    // The same float seconds a device of the source's own would have counted since its start.
    const float clock = static_cast<float>(now_ms - entry.joined_ms) / 1000.0f;
    entry.source->Pull(scratch, length, static_cast<double>(clock));
    // A muted source is still pulled: its pipeline keeps time as with a device of its own.
    AccumulateScaled(scratch_.data(), samples, entry.source->MixLevel(), accumulator_.data());
  }
  if (bytes % 2 != 0) stream[bytes - 1] = 0;
  SaturateInto(accumulator_.data(), samples, reinterpret_cast<std::int16_t*>(stream));
  mix_seconds_ += platform::MonotonicSeconds() - started;
}

}  // namespace quorix::audio
