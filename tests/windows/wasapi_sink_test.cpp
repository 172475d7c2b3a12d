// WASAPI under Wine both ways, as the Wine runner sets them up (QUORIX_WINE_AUDIO_DEVICE names
// the variant): "present" with a private PulseAudio null sink whose monitor the runner records,
// "absent" without any sound server. With a device the output must start, pull PCM at the
// device's pace and deliver it to the sink at the stored level (muted means silent); without one
// Start must fail and Stop must clean up. Outside the runner these cases skip.
#include "audio/wasapi/wasapi_audio_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sink_capture.h"
#include "wait.h"

namespace quorix::audio {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr std::int64_t kBytesPerSecond = kRate * 4;
constexpr double kAmplitude = 12000;  // of the rendered tone, sample units

std::string Expected() {
  const char* value = std::getenv("QUORIX_WINE_AUDIO_DEVICE");
  return value == nullptr ? std::string() : std::string(value);
}

// What reaches the sink trails the output by the recorder's latency: up to 30 s, every 5 ms.
bool WaitUntil(const std::function<bool()>& predicate) {
  return test::WaitUntil(predicate, 30s, 5ms);
}

// Renders a sine of the current frequency (0 gives silence) into both channels, its phase
// continuous across frequency changes, and counts what the output asked for.
class ToneCallback final : public AudioOutputCallback {
 public:
  void OnRender(std::uint8_t* buffer, std::int32_t byte_count, double clock) override {
    const double frequency = frequency_.load(std::memory_order_relaxed);
    const std::int32_t frames = byte_count / 4;
    for (std::int32_t f = 0; f < frames; ++f) {
      const auto value = static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(phase_)));
      phase_ = std::fmod(phase_ + 2 * 3.14159265358979323846 * frequency / kRate,
                         2 * 3.14159265358979323846);
      std::memcpy(buffer + 4 * f, &value, 2);
      std::memcpy(buffer + 4 * f + 2, &value, 2);
    }
    rendered_.fetch_add(byte_count, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.push_back(byte_count);
    clocks_.push_back(clock);
  }
  void OnStopped() override { stopped_.fetch_add(1); }

  void set_frequency(double hz) { frequency_.store(hz, std::memory_order_relaxed); }
  std::int64_t rendered() const { return rendered_.load(std::memory_order_relaxed); }
  int stopped() const { return stopped_.load(); }
  // Waits until the output has asked for `seconds` more of PCM.
  bool RenderFor(double seconds) {
    const std::int64_t until = rendered() + static_cast<std::int64_t>(seconds * kBytesPerSecond);
    return WaitUntil([&] { return rendered() >= until; });
  }
  std::vector<std::int32_t> sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }
  std::vector<double> clocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clocks_;
  }

 private:
  std::atomic<double> frequency_{0};
  double phase_ = 0;  // render thread only
  std::atomic<std::int64_t> rendered_{0};
  std::atomic<int> stopped_{0};
  std::mutex mutex_;
  std::vector<std::int32_t> sizes_;
  std::vector<double> clocks_;
};

// The median RMS of the 50 ms blocks that hold (almost only) `frequency_hz`, and their number.
struct ToneLevel {
  int blocks = 0;
  double rms = 0;
};

ToneLevel LevelOf(const std::vector<std::int16_t>& samples, double frequency_hz) {
  const std::size_t block = kRate / 20;
  std::vector<double> levels;
  for (std::size_t at = 0; at + block <= samples.size(); at += block) {
    const wine::ToneMeasure m = wine::MeasureTone(samples.data() + at, block, frequency_hz);
    if (m.share >= 0.9 && m.rms >= 10) levels.push_back(m.rms);
  }
  ToneLevel level;
  level.blocks = static_cast<int>(levels.size());
  if (!levels.empty()) {
    std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
    level.rms = levels[levels.size() / 2];
  }
  return level;
}

// Samples at the end of the recording whose magnitude stays below 1 % of the tone's amplitude.
std::size_t TrailingSilence(const std::vector<std::int16_t>& samples) {
  std::size_t n = 0;
  while (n < samples.size() && std::abs(samples[samples.size() - 1 - n]) < kAmplitude / 100) ++n;
  return n;
}

TEST(WASAPIUnderWine, with_a_sink_the_tone_arrives_at_the_stored_level_and_muted_is_silent) {
  if (Expected() != "present") GTEST_SKIP() << "the runner's device variant checks this";
  const std::optional<wine::SinkCapture> sink = wine::SinkCapture::FromEnvironment();
  ASSERT_TRUE(sink.has_value()) << "the runner records the sink for the device variant";
  const std::uint64_t sink_start = sink->size();
  ToneCallback tone;
  WASAPIAudioOutput output;
  tone.set_frequency(1000);
  ASSERT_TRUE(output.Start(&tone)) << "a default render device exists";
  // Full level, then muted, then 30 % after unmuting, each stretch with its own frequency so that
  // the recording tells them apart. A new stream's first PCM takes a while to reach the sink
  // under Wine, so the loud stretches last until the sink has them; the muted one starts after
  // the mute is heard (silence after the tone) and is followed by a second of muted PCM, so that
  // none of it is still on its way when the level comes back.
  output.SetVolume(100);
  auto heard = [&](double frequency_hz, int blocks) {
    return WaitUntil([&] {
      return LevelOf(sink->LeftChannelFrom(sink_start, 120 * kRate), frequency_hz).blocks >= blocks;
    });
  };
  ASSERT_TRUE(heard(1000, 10)) << "the full-level tone reaches the sink";
  output.Mute();
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::int16_t> left = sink->LeftChannelFrom(sink_start, 120 * kRate);
    return TrailingSilence(left) >= kRate / 2;
  })) << "muting silences the sink";
  tone.set_frequency(1500);
  ASSERT_TRUE(tone.RenderFor(1.0));
  tone.set_frequency(2000);
  ASSERT_TRUE(tone.RenderFor(1.0));
  output.SetVolume(30);
  output.Unmute();
  ASSERT_TRUE(heard(2000, 10)) << "the tone after unmuting reaches the sink";
  tone.set_frequency(0);
  ASSERT_TRUE(tone.RenderFor(0.2));
  output.Stop();
  EXPECT_EQ(tone.stopped(), 1) << "Stop ends the render loop once";
  EXPECT_EQ(output.volume(), 30);
  const std::int64_t after_stop = tone.rendered();

  // The output asks for what the device consumed, so over seconds the PCM handed out follows
  // the device's clock: near real time, not the speed of a loop running free (Wine's engine
  // reports its 10 ms periods a little late, about 0.86 of real time here). The callbacks'
  // clock is wall-clock time since the loop began.
  const std::vector<std::int32_t> sizes = tone.sizes();
  const std::vector<double> clocks = tone.clocks();
  ASSERT_GE(clocks.size(), 2u);
  const double span = clocks.back() - clocks.front();
  ASSERT_GT(span, 2.0) << "the stretches above take seconds";
  const double rate = static_cast<double>(after_stop - sizes.back()) / span;
  std::printf("render: %zu callbacks, %lld bytes, %.2f s, %.0f bytes/s\n", sizes.size(),
              static_cast<long long>(after_stop), span, rate);
  EXPECT_GT(rate, 0.6 * kBytesPerSecond);
  EXPECT_LT(rate, 1.3 * kBytesPerSecond);
  for (std::int32_t size : sizes) {
    EXPECT_GT(size, 0);
    EXPECT_EQ(size % 4, 0) << "whole frames only";
  }
  for (std::size_t i = 1; i < clocks.size(); ++i) EXPECT_GE(clocks[i], clocks[i - 1]);

  const std::vector<std::int16_t> left = sink->LeftChannelFrom(sink_start, 120 * kRate);
  const ToneLevel full = LevelOf(left, 1000);
  // Even a faint or partial trace of the muted stretch's tone counts.
  const int muted = wine::CountToneBlocks(left, kRate / 20, 1500, 0.5, 10.0);
  const ToneLevel reduced = LevelOf(left, 2000);
  std::printf("sink: 1000 Hz %d blocks rms %.0f; 1500 Hz %d blocks; 2000 Hz %d blocks rms %.0f\n",
              full.blocks, full.rms, muted, reduced.blocks, reduced.rms);
  ASSERT_GE(full.blocks, 10) << "the full-level stretch reached the sink";
  ASSERT_GE(reduced.blocks, 10) << "the stretch after unmuting reached the sink";
  EXPECT_EQ(muted, 0) << "nothing of the muted stretch is audible";
  // A sine of amplitude A has an RMS of A/sqrt(2); volume 100 plays it unchanged.
  EXPECT_NEAR(full.rms, kAmplitude / std::sqrt(2.0), 0.1 * kAmplitude / std::sqrt(2.0));
  EXPECT_NEAR(reduced.rms / full.rms, 0.30, 0.03) << "volume 30 plays at 0.3 of full scale";

  Sleep(50);
  EXPECT_EQ(tone.rendered(), after_stop) << "nothing is pulled after Stop";
}

TEST(WASAPIUnderWine, without_a_sound_server_start_fails_and_stop_cleans_up) {
  if (Expected() != "absent") GTEST_SKIP() << "the runner's no-device variant checks this";
  ToneCallback tone;
  {
    WASAPIAudioOutput output;
    EXPECT_FALSE(output.Start(&tone)) << "no sound server, no default device";
    output.SetVolume(30);  // stored for a later Start, touching no stream
    output.Mute();
    output.Unmute();
    output.Stop();
    EXPECT_EQ(output.volume(), 30);
    // The same object tries again as the playout thread does after a device change.
    EXPECT_FALSE(output.Start(&tone));
    output.Stop();
    output.Stop();  // a second Stop finds nothing left to release
  }
  EXPECT_EQ(tone.rendered(), 0) << "no render loop ran";
  EXPECT_EQ(tone.stopped(), 0) << "no render loop ended";
}

}  // namespace
}  // namespace quorix::audio
