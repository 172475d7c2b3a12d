// Opus decoding as the audio render thread does it, one 20 ms packet at a time: AudioDecoder
// (clears its output area, decodes, computes the waveform level) against a bare opus_decode of
// the same packets into a buffer of the same size. The packets are the service's demo tone
// (libopus, 64 kbit/s stereo). Case X has its baseline X.baseline.
#include <benchmark/benchmark.h>

#include <opus.h>

#include <vector>

#include "audio/audio_decoder.h"
#include "bench_inputs.h"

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

BENCHMARK(BM_AudioDecoder)->Name("audio/opus_decode_and_level_20ms");
BENCHMARK(BM_AudioDecoder_Baseline)->Name("audio/opus_decode_and_level_20ms.baseline");
BENCHMARK(BM_WaveformLevel)->Name("audio/waveform_level_20ms");
BENCHMARK(BM_WaveformLevel_Baseline)->Name("audio/waveform_level_20ms.baseline");

}  // namespace
}  // namespace quorix::bench
