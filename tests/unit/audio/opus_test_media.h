// Test media for the audio tests: Opus packets encoded at test time with libopus, libopus's own
// decode of them as the reference, heap frames as the reception thread makes them, a scripted
// output, and a recorder for the pipeline's hooks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/audio_output.h"
#include "core/stream_hooks.h"
#include "video/decode/media_frame.h"
#include "wait.h"

namespace quorix::audio::testing {

using Packet = std::vector<std::uint8_t>;
using Pcm = std::vector<std::uint8_t>;  // interleaved stereo s16le bytes

// `count` 20 ms stereo packets (960 samples per channel) of a sine tone, continuing in phase from
// packet to packet; the right channel is at `right_ratio` of the left.
std::vector<Packet> EncodeTone(int count, double frequency_hz, double amplitude,
                               double right_ratio = 0.5);

// A fresh libopus decoder fed the given packets in order, frame size 5760.
Pcm ReferenceDecode(const std::vector<Packet>& packets);
// Per-packet PCM of the same decode.
std::vector<Pcm> ReferenceDecodeEach(const std::vector<Packet>& packets);

// An audio frame as reception hands it over.
video::MediaFramePtr MakeFrame(const Packet& packet, std::uint32_t rtp_timestamp);

Pcm Concat(const std::vector<Pcm>& parts);
bool AllZero(const std::uint8_t* data, std::size_t size);

using test::WaitUntil;

// Records what the pipeline reports through its hooks.
class HookRecorder {
 public:
  AudioRenderHooks hooks();
  std::vector<int> states() const;
  std::vector<std::int16_t> levels() const;
  std::size_t level_count() const;
  // Waits until the state list holds `count` entries.
  bool WaitForStates(std::size_t count);

 private:
  static void OnState(void* user, int state);
  static void OnWaveform(void* user, std::int16_t level);
  mutable std::mutex mutex_;
  std::vector<int> states_;
  std::vector<std::int16_t> levels_;
};

// An output whose render thread is the test: the test calls Render, which calls OnRender as a
// device would, and DeviceChanged, which reports a change as the device watcher does. Stop waits
// for a Render in progress, as a real output joins its render thread, and reports OnStopped when
// the output had been running.
class ScriptedOutput final : public AudioOutput {
 public:
  struct State {
    std::mutex mutex;
    std::mutex render_mutex;
    bool fail_start = false;
    bool running = false;
    int starts = 0;
    int stops = 0;
    AudioOutputCallback* callback = nullptr;
    std::uint16_t level = 50;
  };

  explicit ScriptedOutput(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool Start(AudioOutputCallback* callback) override;
  void Stop() override;
  void Mute() override {}
  void Unmute() override {}
  void SetVolume(std::uint16_t level) override;
  std::uint16_t volume() const override;

  // Renders `byte_count` bytes with `clock` through the callback; empty when not running.
  static Pcm Render(State* state, std::int32_t byte_count, double clock);
  static void DeviceChanged(State* state);
  static int Starts(State* state);
  static int Stops(State* state);
  static bool Running(State* state);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorix::audio::testing
