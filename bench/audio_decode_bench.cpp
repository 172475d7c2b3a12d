// Opus decoding as the audio render thread does it, one 20 ms packet at a time: AudioDecoder
// (clears its output area, decodes, computes the waveform level) against a bare opus_decode of
// the same packets into a buffer of the same size. The packets are the service's demo tone
// (libopus, 64 kbit/s stereo). Case X has its baseline X.baseline.
#include <benchmark/benchmark.h>

#include <opus.h>

#include <chrono>
#include <memory>
#include <vector>

#include "audio/audio_decoder.h"
#include "audio/audio_render.h"
#include "bench_inputs.h"
#include "video/decode/media_frame.h"
#include "wait.h"

namespace quorix::bench {
namespace {

const std::vector<service::OpusPacket>* Packets(benchmark::State& state) {
  auto clip = DemoClip();
  if (!clip || clip->audio.empty()) {
    state.SkipWithError("no demo audio (libopus encoder missing)");
    return nullptr;
  }
  return &clip->audio;
}

void BM_AudioDecoder(benchmark::State& state) {
  const auto* packets = Packets(state);
  if (!packets) return;
  audio::AudioDecoder decoder;
  if (!decoder.Open()) return state.SkipWithError("libopus refused the decoder");
  std::int64_t pcm_bytes = 0;
  for (auto _ : state) {
    for (const auto& p : *packets) {
      decoder.Decode(p.bytes.data(), static_cast<std::int32_t>(p.bytes.size()));
      pcm_bytes += decoder.decoded_bytes();
    }
    benchmark::DoNotOptimize(decoder.waveform_level());
  }
  // Every demo packet is 20 ms: 960 stereo samples, 3840 bytes of PCM.
  if (pcm_bytes != static_cast<std::int64_t>(state.iterations() * packets->size() * 3840)) {
    return state.SkipWithError("packets did not decode to 20 ms each");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * packets->size()));
  state.SetBytesProcessed(pcm_bytes);
}

void BM_AudioDecoder_Baseline(benchmark::State& state) {
  const auto* packets = Packets(state);
  if (!packets) return;
  int error = OPUS_OK;
  OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
  if (error != OPUS_OK || decoder == nullptr)
    return state.SkipWithError("libopus refused the decoder");
  std::vector<opus_int16> pcm(audio::AudioDecoder::kMaxFrameSamples * 2);
  std::int64_t pcm_bytes = 0;
  for (auto _ : state) {
    for (const auto& p : *packets) {
      const int samples =
          opus_decode(decoder, p.bytes.data(), static_cast<opus_int32>(p.bytes.size()), pcm.data(),
                      audio::AudioDecoder::kMaxFrameSamples, 0);
      pcm_bytes += samples > 0 ? 4 * samples : 0;
    }
    benchmark::DoNotOptimize(pcm.data());
  }
  opus_decoder_destroy(decoder);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * packets->size()));
  state.SetBytesProcessed(pcm_bytes);
  state.SetLabel("bare opus_decode");
}

// The level alone over one 20 ms packet's samples, against summing them as integers: the float
// sum is kept for its defined result, and this shows what it costs.
void BM_WaveformLevel(benchmark::State& state) {
  const Bytes noise = PseudoRandomBytes(960 * 2 * 2, 7);
  const auto* samples = reinterpret_cast<const std::int16_t*>(noise.data());
  for (auto _ : state) {
    benchmark::DoNotOptimize(audio::AudioDecoder::WaveformLevel(samples, 960 * 2));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_WaveformLevel_Baseline(benchmark::State& state) {
  const Bytes noise = PseudoRandomBytes(960 * 2 * 2, 7);
  const auto* samples = reinterpret_cast<const std::int16_t*>(noise.data());
  for (auto _ : state) {
    std::int32_t sum = 0;
    benchmark::DoNotOptimize(samples);
    for (int i = 0; i < 960 * 2; ++i) sum += samples[i];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.SetLabel("integer sum of the samples");
}

// An output whose render thread is the benchmark: Start succeeds at once and OnRender is called
// by the loop below, 10 ms at a time, as a device pulls.
class PulledOutput final : public audio::AudioOutput {
 public:
  bool Start(audio::AudioOutputCallback*) override { return true; }
  void Stop() override {}
  void Mute() override {}
  void Unmute() override {}
  void SetVolume(std::uint16_t) override {}
  std::uint16_t volume() const override { return 50; }
};

// A recording's sound through the whole pipeline, per 20 ms packet: the reception pushes a
// window (staged, then playable at its end), the device pulls it in 10 ms buffers (decode, PCM
// buffer, clock), and the session resets for the next round. Against AudioDecoder alone on the
// same packets (the baseline): what the pipeline adds to decoding.
void BM_PlaybackRender(benchmark::State& state) {
  const auto* packets = Packets(state);
  if (!packets) return;
  audio::AudioRender render;
  render.set_mode(kSessionModePlayback);
  if (!render.Create(std::make_unique<PulledOutput>()) || !render.Start()) {
    return state.SkipWithError("the pipeline did not start");
  }
  if (!test::WaitUntil([&] { return render.stats().ready; }, std::chrono::seconds(10))) {
    return state.SkipWithError("the output never became ready");
  }
  const auto last = static_cast<std::int64_t>(packets->size() - 1) * 960;
  std::vector<std::uint8_t> device(1920);
  std::int64_t handed = 0;
  for (auto _ : state) {
    render.set_running_position(0);
    render.set_audio_window_end(last);
    render.set_first_packet();
    render.set_paused(false);
    std::uint32_t timestamp = 0;
    for (const auto& p : *packets) {
      video::MediaFramePtr frame = video::CreateMediaFrame(
          video::MediaFrame::kAudio, p.bytes.data(), static_cast<std::int32_t>(p.bytes.size()));
      frame->rtp_timestamp = timestamp;
      timestamp += 960;
      render.PushPacket(std::move(frame));
    }
    for (std::size_t i = 0; i < 2 * packets->size(); ++i) {
      render.OnRender(device.data(), static_cast<std::int32_t>(device.size()), 0.0);
    }
    handed += render.playback_clock() + 480;
    render.ResetPlayback();
  }
  render.Stop();
  render.Destroy();
  // The clock of the last buffer is half a packet before the window's end.
  if (handed != static_cast<std::int64_t>(state.iterations()) * (last + 960)) {
    return state.SkipWithError("the window did not play to its end");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * packets->size()));
}

BENCHMARK(BM_AudioDecoder)->Name("audio/opus_decode_and_level_20ms");
BENCHMARK(BM_AudioDecoder_Baseline)->Name("audio/opus_decode_and_level_20ms.baseline");
BENCHMARK(BM_PlaybackRender)->Name("audio/playback_render_20ms");
BENCHMARK(BM_AudioDecoder)->Name("audio/playback_render_20ms.baseline");
BENCHMARK(BM_WaveformLevel)->Name("audio/waveform_level_20ms");
BENCHMARK(BM_WaveformLevel_Baseline)->Name("audio/waveform_level_20ms.baseline");

}  // namespace
}  // namespace quorix::bench
