/*
 * Plays one player's PCM through a shared-mode, event-driven WASAPI stream on the default console
 * device. Start builds the chain from enumerator to device to audio client to services, queues one
 * silent buffer and launches the render thread, which refills the free part of the buffer each
 * time the engine signals its event. Stop wakes and joins that thread before it releases what the
 * thread uses. Volume calls may come at other times, so the stream volume interface and its
 * channel count have a lock of their own.
 */
#include "audio/wasapi/wasapi_audio_output.h"

#include <avrt.h>

#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "video/decode/media_clock.h"

namespace quorix::audio {

namespace {

// Nulls the pointer after the release, so Stop can run again, or after a Start that got only part
// of the way, without releasing twice.
template <typename T>
void ReleaseComObject(T** object) {
  if (*object != nullptr) (*object)->Release();
  *object = nullptr;
}

// With the event flag the engine signals a handle whenever it wants data; the rate flag permits
// adjusting the stream's sample rate.
constexpr DWORD kStreamFlags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_RATEADJUST;
static_assert(kStreamFlags == 0x140000, "event-driven, rate-adjustable shared stream");
constexpr std::uint32_t kBytesPerFrame = 4;  // stereo, 16-bit

}  // namespace

std::unique_ptr<AudioOutput> CreateDefaultAudioOutput() {
  return std::make_unique<WASAPIAudioOutput>();
}

// avrt.dll is loaded at run time, so the output still works without it: RenderThread tests each
// function pointer and goes without the scheduling boost.
WASAPIAudioOutput::WASAPIAudioOutput() {
  avrt_ = platform::DynamicLibrary::Open("avrt.dll");
  if (avrt_) {
    av_set_characteristics_ =
        avrt_->Resolve<AvSetMmThreadCharacteristicsWFn>("AvSetMmThreadCharacteristicsW");
    av_set_priority_ = avrt_->Resolve<AvSetMmThreadPriorityFn>("AvSetMmThreadPriority");
    av_revert_characteristics_ =
        avrt_->Resolve<AvRevertMmThreadCharacteristicsFn>("AvRevertMmThreadCharacteristics");
  }
}

WASAPIAudioOutput::~WASAPIAudioOutput() { Stop(); }

// Runs on the system's notification thread and only passes the news on. The stream and its render
// thread stay as they are until Stop.
void WASAPIAudioOutput::OnDeviceChanged() {
  AudioOutputCallback* callback = callback_.load(std::memory_order_acquire);
  if (callback != nullptr) callback->OnStopped();
}

bool WASAPIAudioOutput::Start(AudioOutputCallback* callback) {
  callback_.store(callback, std::memory_order_release);
  // The thread object remains after the render loop has ended by itself, so a restart needs Stop
  // first; otherwise Start returns true here with nothing playing.
  if (render_thread_) return true;  // already running

  // The watcher comes first and stays even when a later step fails, so that a device that
  // appears later is still noticed.
  if (!watcher_) watcher_ = std::make_unique<AudioDevice>(this);

  void* enumerator = nullptr;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), &enumerator)) ||
      enumerator == nullptr) {
    // This and the later failure returns leave what was acquired in the members. Stop releases it,
    // and has to run before Start is tried again, since a new attempt overwrites these pointers.
    return false;
  }
  enumerator_ = static_cast<IMMDeviceEnumerator*>(enumerator);
  // The same flow and role that the watcher filters default-device changes by.
  if (FAILED(enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_)) ||
      device_ == nullptr) {
    return false;
  }
  void* client = nullptr;
  if (FAILED(device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, &client)) ||
      client == nullptr) {
    return false;
  }
  audio_client_ = static_cast<IAudioClient*>(client);

  WAVEFORMATEX format;
  std::memset(&format, 0, sizeof(format));
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = static_cast<DWORD>(video::kAudioClockHz);
  format.nBlockAlign = 4;  // stereo, 16 bits per sample
  // 48000 frames of 4 bytes make 192000 bytes per second; WASAPI expects this field and the block
  // alignment to agree with the other format fields.
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  // The zero duration leaves the buffer size to the engine, which is why GetBufferSize is asked
  // below; the period has to be 0 in shared mode.
  if (FAILED(audio_client_->Initialize(AUDCLNT_SHAREMODE_SHARED, kStreamFlags, 0, 0, &format,
                                       nullptr))) {
    return false;
  }

  {
    // Mute, Unmute and SetVolume can run on other threads during Start, so the interface and its
    // channel count are set under their lock.
    std::lock_guard<platform::Mutex> volume(volume_lock_);
    void* stream_volume = nullptr;
    if (FAILED(audio_client_->GetService(__uuidof(IAudioStreamVolume), &stream_volume)) ||
        stream_volume == nullptr) {
      return false;
    }
    stream_volume_ = static_cast<IAudioStreamVolume*>(stream_volume);
    if (FAILED(stream_volume_->GetChannelCount(&channel_count_))) return false;
    // A new stream always plays at the stored level, also after a Mute.
    ApplyChannelVolumeLocked(static_cast<float>(volume_level_.load(std::memory_order_relaxed)) /
                             100.0f);
  }

  void* render_client = nullptr;
  if (FAILED(audio_client_->GetService(__uuidof(IAudioRenderClient), &render_client)) ||
      render_client == nullptr) {
    return false;
  }
  render_client_ = static_cast<IAudioRenderClient*>(render_client);
  void* audio_clock = nullptr;
  if (FAILED(audio_client_->GetService(__uuidof(IAudioClock), &audio_clock)) ||
      audio_clock == nullptr) {
    return false;
  }
  audio_clock_ = static_cast<IAudioClock*>(audio_clock);
  // The whole capacity in frames; the render loop subtracts what is still queued from it.
  if (FAILED(audio_client_->GetBufferSize(&buffer_frames_))) return false;

  // Auto-reset and initially unsignalled: each signal lets one wait through. The handle has to be
  // set before the client starts, as an event-driven stream does not start without it.
  engine_event_ = CreateEventExW(nullptr, nullptr, 0, SYNCHRONIZE | EVENT_MODIFY_STATE);
  if (engine_event_ == nullptr) return false;
  if (FAILED(audio_client_->SetEventHandle(engine_event_))) return false;

  // One buffer of pre-roll before the engine starts. Its bytes are zeroed first: a buffer from
  // GetBuffer holds whatever was there, and releasing it unwritten could play that as noise.
  BYTE* preroll = nullptr;
  if (FAILED(render_client_->GetBuffer(buffer_frames_, &preroll))) return false;
  if (preroll != nullptr)
    std::memset(preroll, 0, static_cast<std::size_t>(buffer_frames_) * kBytesPerFrame);
  if (FAILED(render_client_->ReleaseBuffer(buffer_frames_, 0))) return false;

  // An earlier Stop leaves the flag true, which would end the new thread's loop before its first
  // pass, so it is cleared before the thread exists.
  stop_.store(false, std::memory_order_relaxed);
  render_thread_ =
      platform::Thread::Start([this] { RenderThread(); }, platform::ThreadPriority::Highest,
                              platform::kLibraryThreadStackBytes);
  return render_thread_ != nullptr;
}

// Also reports OnStopped on this very thread, so the callback must not call Stop from there: Stop
// would wait for the thread it runs on.
void WASAPIAudioOutput::RenderThread() {
  HANDLE task = nullptr;
  if (av_set_characteristics_ != nullptr) {
    DWORD task_index = 0;
    task = av_set_characteristics_(L"Pro Audio", &task_index);
    if (task != nullptr && av_set_priority_ != nullptr) av_set_priority_(task, AVRT_PRIORITY_HIGH);
  }

  const bool started = SUCCEEDED(audio_client_->Start());
  if (started) {
    // The origin of the clock passed to OnRender, taken once the stream runs: 1500 ms later the
    // callback gets 1.5.
    const std::int64_t origin_ms = platform::WallClockMilliseconds();
    while (!stop_.load(std::memory_order_relaxed)) {
      if (WaitForSingleObject(engine_event_, INFINITE) != WAIT_OBJECT_0) break;
      // Stop signals the same event to end the wait, so a wake-up need not mean that the engine
      // wants data.
      if (stop_.load(std::memory_order_relaxed)) break;
      UINT32 padding = 0;
      if (FAILED(audio_client_->GetCurrentPadding(&padding))) break;
      // The padding is what is queued but not yet played: with a buffer of 1056 frames and 480
      // queued, 576 frames or 2304 bytes are requested. A full buffer gives 0, and the callback is
      // then not asked.
      const UINT32 frames = padding < buffer_frames_ ? buffer_frames_ - padding : 0;
      BYTE* data = nullptr;
      if (FAILED(render_client_->GetBuffer(frames, &data))) break;
      const float clock =
          static_cast<float>(platform::WallClockMilliseconds() - origin_ms) / 1000.0f;
      AudioOutputCallback* callback = callback_.load(std::memory_order_acquire);
      if (frames != 0 && data != nullptr && callback != nullptr) {
        callback->OnRender(data, static_cast<std::int32_t>(frames * kBytesPerFrame),
                           static_cast<double>(clock));
      }
      // Hands over as many frames as were obtained, which ends this GetBuffer before the next one.
      if (FAILED(render_client_->ReleaseBuffer(frames, 0))) break;
    }
  }

  // A failed client start skips the loop and this call, but the thread priority is still reverted
  // and OnStopped still sent.
  if (started) audio_client_->Stop();
  if (task != nullptr && av_revert_characteristics_ != nullptr) av_revert_characteristics_(task);
  // Every end of the loop, asked for or not, reaches the callback.
  AudioOutputCallback* callback = callback_.load(std::memory_order_acquire);
  if (callback != nullptr) callback->OnStopped();
}

void WASAPIAudioOutput::Stop() {
  // Set before the event is signalled, so the woken thread finds it true and leaves the loop.
  stop_.store(true, std::memory_order_relaxed);
  if (engine_event_ != nullptr) SetEvent(engine_event_);
  if (render_thread_) {
    // The loop uses the event and the COM pointers without a lock, so they may only go after the
    // join.
    render_thread_->Join();
    render_thread_.reset();
  }
  if (engine_event_ != nullptr) {
    CloseHandle(engine_event_);
    engine_event_ = nullptr;
  }

  ReleaseComObject(&enumerator_);
  ReleaseComObject(&device_);
  ReleaseComObject(&audio_client_);
  ReleaseComObject(&audio_clock_);
  ReleaseComObject(&render_client_);
  {
    // A volume call on another thread either finishes before the release or finds a null pointer
    // and does nothing.
    std::lock_guard<platform::Mutex> volume(volume_lock_);
    ReleaseComObject(&stream_volume_);
    channel_count_ = 0;
  }
  buffer_frames_ = 0;

  if (watcher_) {
    watcher_->Close();
    watcher_.reset();
  }
}

// Gives every channel the same gain. Without a stream it does nothing, so a level set before Start
// is just stored and applied by Start.
void WASAPIAudioOutput::ApplyChannelVolumeLocked(float scale) {
  if (stream_volume_ == nullptr) return;
  for (UINT32 channel = 0; channel < channel_count_; ++channel) {
    stream_volume_->SetChannelVolume(channel, scale);
  }
}

// Leaves volume_level_ untouched, which is where Unmute gets the gain to restore.
void WASAPIAudioOutput::Mute() {
  std::lock_guard<platform::Mutex> volume(volume_lock_);
  ApplyChannelVolumeLocked(0.0f);
}

void WASAPIAudioOutput::Unmute() {
  std::lock_guard<platform::Mutex> volume(volume_lock_);
  ApplyChannelVolumeLocked(static_cast<float>(volume_level_.load(std::memory_order_relaxed)) /
                           100.0f);
}

void WASAPIAudioOutput::SetVolume(std::uint16_t level) {
  if (level > 100) return;
  std::lock_guard<platform::Mutex> volume(volume_lock_);
  // Stored and applied under one lock, so the stored level and the stream's gain cannot come from
  // two different calls. Level 25 becomes a gain of 0.25.
  volume_level_.store(level, std::memory_order_relaxed);
  ApplyChannelVolumeLocked(static_cast<float>(level) / 100.0f);
}

}  // namespace quorix::audio
