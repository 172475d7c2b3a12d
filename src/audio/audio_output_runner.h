// The audio playout thread and the output it drives: it opens the output, waits (on events only,
// never polling) until the sound may play, marks the output ready, watches for the end of the
// render loop (a device change or failure, reported through OnStopped), then closes the output and
// begins the next cycle, until stopped. An output that cannot open is waited for: its device
// watcher reports a device that appears, which ends the wait.
//
// What a cycle does at each step depends on the session's mode; the pipeline says it through a
// Cycle. Every Cycle call runs on the playout thread without any lock of this object (it has
// none: flags are atomics, waits are on events).
//
// Threads: the pipeline's reception thread calls Create, Start, Stop and Destroy; any thread
// calls Wake and the read-only accessors; the output's threads call OnStopped and NoteRender;
// the playout thread (owned) runs the cycles.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "audio/audio_output.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace quorix::audio {

class AudioOutputRunner {
 public:
  // Where the playout thread is; a diagnostic carried in the pipeline's statistics.
  enum class Phase : std::int32_t {
    kIdle,              // no playout thread
    kStartingOutput,    // the previous cycle cleared, output being started
    kWaitingForRender,  // live: output started, no device buffer asked for yet
    kBuffering,         // live: waiting for the buffer time's worth of sound
    kPlaying,           // ready: real PCM goes out
    kStoppingOutput,
  };

  // One output cycle's steps, implemented by the pipeline for its mode. Playout thread only.
  class Cycle {
   public:
    virtual ~Cycle() = default;
    // The output is stopped (no render thread): clear what the previous cycle left.
    virtual void Begin() = 0;
    // The output was started (`running`) or failed to start. Returns once the sound may play
    // (true) or the cycle ends first (false); waits through WaitUntil.
    virtual bool AwaitPlay(bool running) = 0;
    // Just before the output is marked ready.
    virtual void OnPlay() = 0;
    // While the output plays: once after it was marked ready and after every wake (a packet, the
    // render thread asking for more decoding). Must not wait. Nothing by default.
    virtual void Serve() {}
    // The render loop ended while the stream runs (a device change or failure).
    virtual void OnDeviceLost() = 0;
    // The output has been stopped; `device_lost` when OnDeviceLost ended the cycle.
    virtual void End(bool device_lost) = 0;
  };

  AudioOutputRunner() = default;
  ~AudioOutputRunner();  // stops and destroys if the owner did not
  AudioOutputRunner(const AudioOutputRunner&) = delete;
  AudioOutputRunner& operator=(const AudioOutputRunner&) = delete;

  // Creates the events and takes `output` (not null). false when an event cannot be created.
  bool Create(std::unique_ptr<AudioOutput> output);
  // Starts the playout thread running `cycle` (kept until Stop) with `callback` for the output.
  // false when not created or the thread cannot start.
  bool Start(Cycle* cycle, AudioOutputCallback* callback);
  // Ends the current wait and joins the playout thread, which stops the output first.
  void Stop();
  // Stops, deletes the output and the events.
  void Destroy();

  // Wakes the playout thread to look again at what it waits for (a packet arrived, decoding is
  // due).
  void Wake();
  // The output's render loop ended (AudioOutputCallback::OnStopped): records it and wakes.
  void OnStopped();
  // The output asked for a device buffer; the first one in this object's life wakes the thread.
  void NoteRender();

  // Playout thread, inside Cycle::AwaitPlay: waits until `done` holds, the stream stops or the
  // output ends; `done` is looked at again after every wake.
  void WaitUntil(const std::function<bool()>& done);
  void set_phase(Phase phase) { phase_.store(phase, std::memory_order_relaxed); }

  // Any thread.
  bool created() const { return output_ != nullptr; }
  bool running() const { return thread_ != nullptr; }
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  bool ended() const { return ended_.load(std::memory_order_relaxed); }
  bool render_seen() const { return render_seen_.load(std::memory_order_acquire); }
  // The output takes real data (set by the playout thread once the cycle may play).
  bool ready() const { return ready_.load(std::memory_order_relaxed); }
  Phase phase() const { return phase_.load(std::memory_order_relaxed); }
  // Waits the playout thread has begun since construction: it waits on events only, so this grows
  // with events (packets while buffering, device changes), never with time.
  std::uint64_t waits() const { return waits_.load(std::memory_order_relaxed); }
  // The output, for the volume controls. Null before Create and after Destroy.
  AudioOutput* output() const { return output_.get(); }

 private:
  void Run();
  // Waits up to 100 ms or until stopped; keeps an output that fails at once from spinning.
  void BackOff();

  std::unique_ptr<AudioOutput> output_;
  std::unique_ptr<platform::Event> wake_event_;  // the playout thread waits here
  std::unique_ptr<platform::Event> idle_event_;  // the back-off after a failed output cycle
  std::unique_ptr<platform::Thread> thread_;
  Cycle* cycle_ = nullptr;                   // set before the thread starts
  AudioOutputCallback* callback_ = nullptr;  // likewise

  std::atomic<bool> stop_{false};         // Start and Stop
  std::atomic<bool> ended_{false};        // set by OnStopped, cleared by the playout thread
  std::atomic<bool> render_seen_{false};  // NoteRender, once
  std::atomic<bool> ready_{false};        // playout thread
  std::atomic<Phase> phase_{Phase::kIdle};
  std::atomic<std::uint64_t> waits_{0};
};

}  // namespace quorix::audio
