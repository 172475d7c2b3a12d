// Audio output through WASAPI (the Windows back-end): the default console render device in shared
// mode with event-driven buffering at 48 kHz stereo 16-bit. A render thread registered with the
// multimedia class scheduler as "Pro Audio" wakes on the engine's event and has the callback fill
// exactly the free part of the device buffer. Volume and mute are the stream's channel volumes.
//
// Threads: Start and Stop on the audio playout thread; Mute, Unmute, SetVolume and volume on
// application threads; OnRender and OnStopped from the render thread; OnDeviceChanged on the
// system's notification thread. COM calls are made in the process's multithreaded apartment,
// which the SDK joined at start-up.
#pragma once

#include <windows.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/audio_output.h"
#include "audio/wasapi/audio_device.h"
#include "platform/dynamic_library.h"
#include "platform/mutex.h"
#include "platform/thread.h"

namespace quorix::audio {

class WASAPIAudioOutput final : public AudioDevice::Callback, public AudioOutput {
 public:
  WASAPIAudioOutput();
  ~WASAPIAudioOutput() override;  // releases what a missing Stop left behind
  WASAPIAudioOutput(const WASAPIAudioOutput&) = delete;
  WASAPIAudioOutput& operator=(const WASAPIAudioOutput&) = delete;

  // AudioDevice::Callback: a device change ends the cycle through the callback's OnStopped.
  void OnDeviceChanged() override;

  // AudioOutput
  bool Start(AudioOutputCallback* callback) override;
  void Stop() override;
  void Mute() override;
  void Unmute() override;
  void SetVolume(std::uint16_t level) override;
  std::uint16_t volume() const override { return volume_level_.load(std::memory_order_relaxed); }

 private:
  void RenderThread();
  // Sets every channel of the stream volume to `scale` (0.0 .. 1.0). volume_lock_ held.
  void ApplyChannelVolumeLocked(float scale);

  using AvSetMmThreadCharacteristicsWFn = HANDLE(WINAPI*)(LPCWSTR, LPDWORD);
  using AvSetMmThreadPriorityFn = BOOL(WINAPI*)(HANDLE, int);
  using AvRevertMmThreadCharacteristicsFn = BOOL(WINAPI*)(HANDLE);

  std::atomic<std::uint16_t> volume_level_{50};  // percent, 0..100
  std::atomic<AudioOutputCallback*> callback_{nullptr};

  // Created by Start, released by Stop after the render thread has been joined.
  IMMDeviceEnumerator* enumerator_ = nullptr;
  IMMDevice* device_ = nullptr;
  IAudioClient* audio_client_ = nullptr;
  IAudioRenderClient* render_client_ = nullptr;
  IAudioClock* audio_clock_ = nullptr;
  HANDLE engine_event_ = nullptr;
  UINT32 buffer_frames_ = 0;

  // The volume controls arrive on application threads while Stop may be releasing the stream
  // volume on the playout thread; this lock serialises the two. Guards stream_volume_ and
  // channel_count_.
  platform::Mutex volume_lock_;
  IAudioStreamVolume* stream_volume_ = nullptr;
  UINT32 channel_count_ = 0;

  std::atomic<bool> stop_{false};
  std::unique_ptr<platform::Thread> render_thread_;
  std::unique_ptr<AudioDevice> watcher_;

  // The multimedia class scheduler, loaded by name once and kept with the object.
  std::unique_ptr<platform::DynamicLibrary> avrt_;
  AvSetMmThreadCharacteristicsWFn av_set_characteristics_ = nullptr;
  AvSetMmThreadPriorityFn av_set_priority_ = nullptr;
  AvRevertMmThreadCharacteristicsFn av_revert_characteristics_ = nullptr;
};

}  // namespace quorix::audio
