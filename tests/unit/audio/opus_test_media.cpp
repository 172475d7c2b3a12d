/*
 * Supplies the media and the scripted ends that audio tests are built on. Tones are encoded to
 * Opus packets, wrapped as media frames for the code being tested, and decoded again by a plain
 * decoder to give the bytes a test compares with. HookRecorder collects state and waveform
 * callbacks under a mutex, so tests can read copies while another thread still reports.
 * ScriptedOutput plays the device: the test itself calls Render to pull sound through the callback
 * that Start stored, and counters in the shared State show what was asked of it.
 */
#include "opus_test_media.h"

#include <opus.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <thread>

namespace quorix::audio::testing {

// One encoder makes the whole run, so each packet builds on the state left by those before it.
// Both channels carry the same sine, the right one scaled by right_ratio. There is no clamping:
// amplitude, and amplitude times right_ratio, must fit 16 bits.
std::vector<Packet> EncodeTone(int count, double frequency_hz, double amplitude,
                               double right_ratio) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  if (error != OPUS_OK || encoder == nullptr) throw std::runtime_error("opus_encoder_create");
  constexpr int kFrame = 960;  // 20 ms
  std::vector<Packet> packets;
  std::vector<opus_int16> pcm(kFrame * 2);
  // Runs on across packets to keep the phase unbroken: the second packet starts at sample 960, not
  // at 0.
  long sample = 0;
  for (int p = 0; p < count; ++p) {
    for (int i = 0; i < kFrame; ++i, ++sample) {
      const double value = amplitude * std::sin(2.0 * std::numbers::pi * frequency_hz *
                                                static_cast<double>(sample) / 48000.0);
      pcm[2 * i] = static_cast<opus_int16>(std::lround(value));
      pcm[2 * i + 1] = static_cast<opus_int16>(std::lround(value * right_ratio));
    }
    unsigned char out[4000];
    // The frame size counts samples per channel, so 960 stands for the 1920 interleaved values in
    // pcm.
    const int bytes = opus_encode(encoder, pcm.data(), kFrame, out, sizeof(out));
    if (bytes <= 0) throw std::runtime_error("opus_encode");
    packets.emplace_back(out, out + bytes);
  }
  opus_encoder_destroy(encoder);
  return packets;
}

// A single decoder takes the packets in order, so the result depends on the sequence as well as on
// each packet. Parts match packets by index; one that fails to decode leaves an empty part.
std::vector<Pcm> ReferenceDecodeEach(const std::vector<Packet>& packets) {
  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  if (error != OPUS_OK || decoder == nullptr) throw std::runtime_error("opus_decoder_create");
  std::vector<Pcm> parts;
  // 5760 samples per channel are 120 ms at 48 kHz, the longest an Opus packet can last.
  std::vector<opus_int16> out(5760 * 2);
  for (const Packet& packet : packets) {
    const int samples = opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                                    out.data(), 5760, 0);
    Pcm part;
    if (samples > 0) {
      // Two channels of two bytes each: 960 samples become 3840 bytes.
      part.resize(static_cast<std::size_t>(samples) * 4);
      std::memcpy(part.data(), out.data(), part.size());
    }
    parts.push_back(std::move(part));
  }
  opus_decoder_destroy(decoder);
  return parts;
}

Pcm ReferenceDecode(const std::vector<Packet>& packets) {
  return Concat(ReferenceDecodeEach(packets));
}

video::MediaFramePtr MakeFrame(const Packet& packet, std::uint32_t rtp_timestamp) {
  video::MediaFramePtr frame = video::CreateMediaFrame(video::MediaFrame::kAudio, packet.data(),
                                                       static_cast<std::int32_t>(packet.size()));
  if (!frame) throw std::runtime_error("CreateMediaFrame");
  frame->rtp_timestamp = rtp_timestamp;
  return frame;
}

Pcm Concat(const std::vector<Pcm>& parts) {
  Pcm all;
  for (const Pcm& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

bool AllZero(const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// --- HookRecorder ---

AudioRenderHooks HookRecorder::hooks() {
  AudioRenderHooks hooks;
  // The hooks carry a bare pointer to this recorder, so it must stay in place for as long as they
  // can be called.
  hooks.user = this;
  hooks.on_state = &HookRecorder::OnState;
  hooks.on_waveform = &HookRecorder::OnWaveform;
  return hooks;
}

void HookRecorder::OnState(void* user, int state) {
  auto* self = static_cast<HookRecorder*>(user);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->states_.push_back(state);
}

void HookRecorder::OnWaveform(void* user, std::int16_t level) {
  auto* self = static_cast<HookRecorder*>(user);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->levels_.push_back(level);
}

std::vector<int> HookRecorder::states() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return states_;
}

std::vector<std::int16_t> HookRecorder::levels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return levels_;
}

std::size_t HookRecorder::level_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return levels_.size();
}

bool HookRecorder::WaitForStates(std::size_t count) {
  // states() takes the mutex at each check, so this must not be called with it held. More states
  // than count also satisfy the wait.
  return WaitUntil([&] { return states().size() >= count; });
}

// --- ScriptedOutput ---

bool ScriptedOutput::Start(AudioOutputCallback* callback) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  ++state_->starts;
  // Stored before the scripted failure, so DeviceChanged can reach the callback even after a
  // failed start, which is counted too.
  state_->callback = callback;
  if (state_->fail_start) return false;
  state_->running = true;
  return true;
}

void ScriptedOutput::Stop() {
  // Waits for a Render in progress, so OnStopped never overlaps OnRender here. Render takes the
  // two mutexes in the same order, which prevents a deadlock.
  std::lock_guard<std::mutex> render(state_->render_mutex);
  AudioOutputCallback* callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->stops;
    if (state_->running) callback = state_->callback;
    state_->running = false;
  }
  // Called with the state mutex released, so the callback may use volume() or SetVolume().
  // render_mutex is still held, so it must not call Stop() or Render(). A repeated Stop is counted
  // but not reported again.
  if (callback != nullptr) callback->OnStopped();
}

void ScriptedOutput::SetVolume(std::uint16_t level) {
  if (level > 100) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->level = level;
}

std::uint16_t ScriptedOutput::volume() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->level;
}

Pcm ScriptedOutput::Render(State* state, std::int32_t byte_count, double clock) {
  std::lock_guard<std::mutex> render(state->render_mutex);
  AudioOutputCallback* callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (!state->running) return {};
    callback = state->callback;
  }
  Pcm buffer(static_cast<std::size_t>(byte_count), 0xA5);  // garbage the callback must overwrite
  callback->OnRender(buffer.data(), byte_count, clock);
  return buffer;
}

// Reports a stop that nobody asked for: running and the stop count stay as they are, so a later
// Stop still calls OnStopped.
void ScriptedOutput::DeviceChanged(State* state) {
  AudioOutputCallback* callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    callback = state->callback;
  }
  if (callback != nullptr) callback->OnStopped();
}

int ScriptedOutput::Starts(State* state) {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->starts;
}

int ScriptedOutput::Stops(State* state) {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->stops;
}

bool ScriptedOutput::Running(State* state) {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->running;
}

}  // namespace quorix::audio::testing
