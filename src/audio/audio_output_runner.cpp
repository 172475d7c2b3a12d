#include "audio/audio_output_runner.h"

namespace quorix::audio {

AudioOutputRunner::~AudioOutputRunner() { Destroy(); }

bool AudioOutputRunner::Create(std::unique_ptr<AudioOutput> output) {
  if (!wake_event_) wake_event_ = platform::Event::Create();
  if (!idle_event_) idle_event_ = platform::Event::Create();
  if (!wake_event_ || !idle_event_) return false;
  if (!output_) output_ = std::move(output);
  return output_ != nullptr;
}

bool AudioOutputRunner::Start(Cycle* cycle, AudioOutputCallback* callback) {
  if (thread_) return true;
  if (!wake_event_ || !idle_event_ || !output_ || cycle == nullptr) return false;
  cycle_ = cycle;
  callback_ = callback;
  wake_event_->Reset();
  idle_event_->Reset();  // a Stop without a back-off in progress left it set
  stop_.store(false, std::memory_order_relaxed);
  thread_ = platform::Thread::Start(
      [this] {
        platform::SetCurrentThreadName("qx-audio-play");
        Run();
      },
      platform::ThreadPriority::Normal, platform::kLibraryThreadStackBytes);
  return thread_ != nullptr;
}

void AudioOutputRunner::Stop() {
  stop_.store(true, std::memory_order_relaxed);
  if (wake_event_) wake_event_->Set();
  if (idle_event_) idle_event_->Set();
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
}

void AudioOutputRunner::Destroy() {
  // The output and the events are used by the playout and render threads; they must be gone.
  if (thread_) Stop();
  output_.reset();
  if (wake_event_) wake_event_->Set();
  if (idle_event_) idle_event_->Set();
  wake_event_.reset();
  idle_event_.reset();
}

void AudioOutputRunner::Wake() {
  if (wake_event_) wake_event_->Set();
}

void AudioOutputRunner::OnStopped() {
  ended_.store(true, std::memory_order_relaxed);
  if (wake_event_) wake_event_->Set();
}

void AudioOutputRunner::NoteRender() {
  if (!render_seen_.load(std::memory_order_relaxed) &&
      !render_seen_.exchange(true, std::memory_order_acq_rel) && wake_event_) {
    wake_event_->Set();
  }
}

void AudioOutputRunner::WaitUntil(const std::function<bool()>& done) {
  // Without time-out: every event that can change the answer sets the wake event (a packet, the
  // first device buffer, a device change, Stop). An output that cannot start is thus waited for
  // without polling until a device appears or the stream stops.
  while (!stopping() && !ended() && !done()) {
    waits_.fetch_add(1, std::memory_order_relaxed);
    wake_event_->Wait(platform::kWaitInfinite);
  }
}

void AudioOutputRunner::BackOff() {
  // One timed wait that Stop cuts short (it sets the idle event), not a loop of short sleeps.
  if (idle_event_ && !stopping()) idle_event_->Wait(100);
}

void AudioOutputRunner::Run() {
  while (!stopping()) {
    set_phase(Phase::kStartingOutput);
    cycle_->Begin();
    // Cleared before the output starts, not once it plays: a device change that arrives while the
    // output starts up or buffers must end this cycle, or it would be forgotten and the thread
    // would wait for ever on a dead output.
    ended_.store(false, std::memory_order_relaxed);
    // A failed start is not final: the output keeps watching for devices and reports a new one
    // through OnStopped, which ends the waits and starts the next cycle. The thread always stops
    // the output before it leaves: a started-but-failed output still has a watcher registered
    // that calls back into the pipeline.
    const bool running = output_->Start(callback_);
    const bool play = cycle_->AwaitPlay(running);
    if (play) {
      cycle_->OnPlay();
      ready_.store(true, std::memory_order_relaxed);
      set_phase(Phase::kPlaying);
    }
    bool device_lost = false;
    while (!stopping()) {
      if (ended()) {
        cycle_->OnDeviceLost();
        device_lost = true;
        break;
      }
      // A wake that arrives while serving stays set on the auto-reset event: the wait below
      // returns at once and nothing is missed.
      if (play) cycle_->Serve();
      waits_.fetch_add(1, std::memory_order_relaxed);
      wake_event_->Wait(platform::kWaitInfinite);
    }
    set_phase(Phase::kStoppingOutput);
    ended_.store(false, std::memory_order_relaxed);
    ready_.store(false, std::memory_order_relaxed);
    output_->Stop();
    cycle_->End(device_lost);
    if (!play) BackOff();
  }
  set_phase(Phase::kIdle);
}

}  // namespace quorix::audio
