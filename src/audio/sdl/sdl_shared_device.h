// The one SDL playback device of the process, shared by every player's SDLAudioOutput. SDL allows
// only a few open devices per process (a video wall of 16 players ran out), and the system mixes
// one stream per process no worse than several, so the outputs join this device instead of each
// opening its own: the first output to join opens it, the last to leave closes it, and its
// callback pulls every joined output's PCM, applies each one's gain and mixes them.
//
// Clock: the device counts wall-clock milliseconds (the same clock the live pipeline stamps
// arrivals with); each output gets the seconds since it joined, so a player that starts while
// others already play sees its own clock start at 0, as with a device of its own.
//
// Threads: Join and Leave on the outputs' playout threads (any number at once); the mix runs on
// SDL's audio thread with the source lock held, so once Leave returns no pull of that output is
// running or will run. The lifecycle lock (open and close of the device) is taken before the
// source lock and never by the audio thread.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

#include "platform/mutex.h"

namespace quorix::audio {

// What the device pulls from a joined output. Called on SDL's audio thread with the source lock
// held: it must neither block nor call back into the device.
class SharedAudioSource {
 public:
  virtual ~SharedAudioSource() = default;
  // Fill `buffer` with `byte_count` bytes of 48 kHz stereo S16 PCM; `clock` is seconds since the
  // source joined.
  virtual void Pull(std::uint8_t* buffer, std::int32_t byte_count, double clock) = 0;
  // The gain to mix with: 0..100 percent; 0 while muted. Read once per device buffer.
  virtual std::int32_t MixLevel() const = 0;
};

// Adds `samples` S16 samples scaled by `level` / 100 (truncated toward zero, so 100 is exact) into
// the 32-bit accumulator. Pure; any thread.
void AccumulateScaled(const std::int16_t* samples, std::size_t count, std::int32_t level,
                      std::int32_t* accumulator);
// Writes the accumulator clamped to the S16 range.
void SaturateInto(const std::int32_t* accumulator, std::size_t count, std::int16_t* out);

class SdlSharedAudioDevice {
 public:
  // Frames per SDL callback: 10 ms at 48 kHz, the shared-mode period of common devices.
  static constexpr int kCallbackFrames = 480;

  // The process's device (never destroyed: SDL's audio thread may outlive static destructors).
  static SdlSharedAudioDevice& Instance();

  // Adds `source` to the mix, opening and unpausing the device when it is the first. The caller
  // holds a reference on SDL's audio subsystem. Returns the device id, 0 when the device cannot be
  // opened (the source is then not joined).
  SDL_AudioDeviceID Join(SharedAudioSource* source);
  // Takes `source` out of the mix (no pull of it runs once this returns) and closes the device
  // when it was the last. Nothing when `source` is not joined.
  void Leave(SharedAudioSource* source);

  // The open device, 0 when closed (any thread).
  SDL_AudioDeviceID device() const;
  // Outputs joined right now (any thread; tests and diagnostics).
  std::size_t source_count() const;
  // Device buffers mixed since the process started, and the time the mixing took in all
  // (pulls included), in seconds (any thread; tests, benchmarks, diagnostics).
  std::uint64_t mixed_buffers() const;
  double mix_seconds() const;

 private:
  SdlSharedAudioDevice() = default;
  static void SDLCALL Callback(void* user, Uint8* stream, int length);
  void Mix(Uint8* stream, int length);

  struct Entry {
    SharedAudioSource* source;
    std::int64_t joined_ms;
  };

  // Open and close.
  platform::Mutex lifecycle_lock_ QUORIX_ACQUIRED_BEFORE(source_lock_);
  mutable platform::Mutex source_lock_;
  std::vector<Entry> sources_ QUORIX_GUARDED_BY(source_lock_);
  // Used by the audio thread while the device is open.
  std::vector<std::int16_t> scratch_ QUORIX_GUARDED_BY(source_lock_);
  std::vector<std::int32_t> accumulator_ QUORIX_GUARDED_BY(source_lock_);
  // Written also under lifecycle_lock_.
  SDL_AudioDeviceID device_ QUORIX_GUARDED_BY(source_lock_) = 0;
  std::uint64_t mixed_buffers_ QUORIX_GUARDED_BY(source_lock_) = 0;
  double mix_seconds_ QUORIX_GUARDED_BY(source_lock_) = 0;
};

}  // namespace quorix::audio
