// The SDL2 output on SDL's disk driver, which writes every buffer the callback fills to a file in
// real time: what the file holds is what a device would have played.
#include "audio/sdl/sdl_audio_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/audio_render.h"
#include "opus_test_media.h"

namespace quorix::audio {
namespace {

using testing::Pcm;
using testing::WaitUntil;

std::string DiskFile(const char* name) {
  return ::testing::TempDir() + "quorix_audio_" + std::to_string(getpid()) + "_" + name + ".raw";
}

void UseDiskDriver(const std::string& path) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
}

Pcm ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Pcm(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr std::size_t kBufferBytes = static_cast<std::size_t>(SDLAudioOutput::kCallbackFrames) * 4;

// SDL's device thread runs from the moment the device opens and plays silence until the device
// is unpaused; those buffers never came from the callback.
Pcm StripLeadingSilence(Pcm played) {
  std::size_t offset = 0;
  while (offset + kBufferBytes <= played.size() &&
         testing::AllZero(played.data() + offset, kBufferBytes)) {
    offset += kBufferBytes;
  }
  played.erase(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(offset));
  return played;
}

// Hands out either a ramp (every byte distinct in sequence) or a constant stereo frame, and keeps
// a copy of every buffer.
class RecordingCallback final : public AudioOutputCallback {
 public:
  explicit RecordingCallback(bool ramp, std::int16_t left = 0, std::int16_t right = 0)
      : ramp_(ramp), left_(left), right_(right) {}

  void OnRender(std::uint8_t* buffer, std::int32_t byte_count, double clock) override {
    auto* samples = reinterpret_cast<std::int16_t*>(buffer);
    for (std::int32_t i = 0; i < byte_count / 2; ++i) {
      if (ramp_) {
        samples[i] = static_cast<std::int16_t>(next_++ % 20011 - 10005);
      } else {
        samples[i] = (i % 2 == 0) ? left_ : right_;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    buffers_.emplace_back(buffer, buffer + byte_count);
    clocks_.push_back(clock);
  }
  void OnStopped() override { ++stopped_; }

  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_.size();
  }
  std::vector<Pcm> buffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_;
  }
  std::vector<double> clocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clocks_;
  }
  int stopped() const { return stopped_.load(); }

 private:
  const bool ramp_;
  const std::int16_t left_;
  const std::int16_t right_;
  int next_ = 0;  // SDL's audio thread only
  mutable std::mutex mutex_;
  std::vector<Pcm> buffers_;
  std::vector<double> clocks_;
  std::atomic<int> stopped_{0};
};

TEST(SDLAudioOutput, the_device_plays_exactly_what_the_callback_handed_out) {
  const std::string path = DiskFile("exact");
  UseDiskDriver(path);
  RecordingCallback callback(true);
  SDLAudioOutput output;
  output.SetVolume(100);
  ASSERT_TRUE(output.Start(&callback));
  ASSERT_TRUE(WaitUntil([&] { return callback.count() >= 12; }));
  output.Stop();
  EXPECT_EQ(callback.stopped(), 1);  // the end of the render loop is reported once

  const std::vector<Pcm> buffers = callback.buffers();
  const Pcm handed = testing::Concat(buffers);
  const Pcm played = StripLeadingSilence(ReadFile(path));
  ASSERT_EQ(buffers[0].size(), kBufferBytes);
  ASSERT_GE(played.size(), 11 * buffers[0].size());
  ASSERT_LE(played.size(), handed.size());
  EXPECT_TRUE(std::equal(played.begin(), played.end(), handed.begin()));

  // The clock counts seconds since the device started and never runs backwards.
  const std::vector<double> clocks = callback.clocks();
  EXPECT_GE(clocks.front(), 0.0);
  for (std::size_t i = 1; i < clocks.size(); ++i) EXPECT_GE(clocks[i], clocks[i - 1]);
  std::remove(path.c_str());
}

struct GainCase {
  const char* name;
  int set_volume;    // -1: leave the level alone
  bool mute_before;  // Mute before Start: a new stream plays at the stored level again
  std::int16_t expected_left;
  std::int16_t expected_right;
};

class SDLAudioOutputGainTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(SDLAudioOutputGainTest, volume_is_a_gain_truncated_toward_zero) {
  const GainCase& c = GetParam();
  const std::string path = DiskFile(c.name);
  UseDiskDriver(path);
  RecordingCallback callback(false, 10001, -10001);
  SDLAudioOutput output;
  if (c.set_volume >= 0) output.SetVolume(static_cast<std::uint16_t>(c.set_volume));
  if (c.mute_before) output.Mute();
  ASSERT_TRUE(output.Start(&callback));
  ASSERT_TRUE(WaitUntil([&] { return callback.count() >= 4; }));
  output.Stop();
  const Pcm played = c.expected_left == 0 ? ReadFile(path) : StripLeadingSilence(ReadFile(path));
  ASSERT_GE(played.size(), kBufferBytes);
  const auto* samples = reinterpret_cast<const std::int16_t*>(played.data());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < played.size() / 2; ++i) {
    if (samples[i] != (i % 2 == 0 ? c.expected_left : c.expected_right)) ++wrong;
  }
  EXPECT_EQ(wrong, 0u);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SDLAudioOutputGainTest,
    ::testing::Values(GainCase{"full", 100, false, 10001, -10001},
                      GainCase{"thirty", 30, false, 3000, -3000},
                      GainCase{"default_fifty", -1, false, 5000, -5000},
                      GainCase{"above_100_is_ignored", 101, false, 5000, -5000},
                      GainCase{"zero", 0, false, 0, 0},
                      GainCase{"muted_then_started", 30, true, 3000, -3000}),
    [](const ::testing::TestParamInfo<GainCase>& info) { return info.param.name; });

TEST(SDLAudioOutput, mute_and_unmute_act_on_the_running_stream_without_losing_the_level) {
  const std::string path = DiskFile("mute");
  UseDiskDriver(path);
  RecordingCallback callback(false, 2000, 2000);
  SDLAudioOutput output;
  output.SetVolume(50);
  ASSERT_TRUE(output.Start(&callback));
  ASSERT_TRUE(WaitUntil([&] { return callback.count() >= 4; }));
  output.Mute();
  EXPECT_EQ(output.volume(), 50);
  const std::size_t muted_at = callback.count();
  ASSERT_TRUE(WaitUntil([&] { return callback.count() >= muted_at + 4; }));
  output.Unmute();
  const std::size_t unmuted_at = callback.count();
  ASSERT_TRUE(WaitUntil([&] { return callback.count() >= unmuted_at + 4; }));
  output.Stop();

  // Every buffer is either silent or at half level; the order is loud, silent, loud.
  const Pcm played = StripLeadingSilence(ReadFile(path));
  const std::size_t buffer_bytes = kBufferBytes;
  std::string shape;
  for (std::size_t offset = 0; offset + buffer_bytes <= played.size(); offset += buffer_bytes) {
    const auto* samples = reinterpret_cast<const std::int16_t*>(played.data() + offset);
    const char kind = samples[0] == 1000 ? 'L' : samples[0] == 0 ? 'S' : '?';
    for (std::size_t i = 0; i < buffer_bytes / 2; ++i) {
      if (samples[i] != samples[0]) shape += '!';
    }
    if (shape.empty() || shape.back() != kind) shape += kind;
  }
  EXPECT_EQ(shape, "LSL");
  std::remove(path.c_str());
}

struct DeviceEventCase {
  const char* name;
  Uint32 type;
  bool same_device;
  Uint8 capture;
  int expected_changes;
};

class SDLAudioOutputDeviceEventTest : public ::testing::TestWithParam<DeviceEventCase> {};

TEST_P(SDLAudioOutputDeviceEventTest, only_the_loss_of_our_playback_device_is_a_change) {
  const DeviceEventCase& c = GetParam();
  const std::string path = DiskFile(c.name);
  UseDiskDriver(path);
  RecordingCallback callback(true);
  SDLAudioOutput output;
  ASSERT_TRUE(output.Start(&callback));
  ASSERT_NE(output.device_id(), 0u);
  SDL_Event event;
  SDL_zero(event);
  event.type = c.type;
  event.adevice.which = c.same_device ? output.device_id() : output.device_id() + 7;
  event.adevice.iscapture = c.capture;
  ASSERT_GE(SDL_PushEvent(&event), 0);  // the watch runs inside the push
  EXPECT_EQ(callback.stopped(), c.expected_changes);
  output.Stop();
  EXPECT_EQ(callback.stopped(), c.expected_changes + 1);
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Events, SDLAudioOutputDeviceEventTest,
    ::testing::Values(
        DeviceEventCase{"our_device_removed", SDL_AUDIODEVICEREMOVED, true, 0, 1},
        DeviceEventCase{"another_device_removed", SDL_AUDIODEVICEREMOVED, false, 0, 0},
        DeviceEventCase{"a_capture_device_removed", SDL_AUDIODEVICEREMOVED, true, 1, 0},
        DeviceEventCase{"a_device_added_while_playing", SDL_AUDIODEVICEADDED, false, 0, 0}),
    [](const ::testing::TestParamInfo<DeviceEventCase>& info) { return info.param.name; });

TEST(SDLAudioOutput, a_start_that_finds_no_driver_fails_and_stops_cleanly) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  RecordingCallback callback(true);
  SDLAudioOutput output;
  EXPECT_FALSE(output.Start(&callback));
  output.Stop();
  output.Stop();
  EXPECT_EQ(callback.stopped(), 0);  // no render loop ran, so none ended
  EXPECT_EQ(callback.count(), 0u);
}

TEST(SDLAudioOutput, plays_the_live_pipeline_pcm_unchanged) {
  const std::string path = DiskFile("pipeline");
  UseDiskDriver(path);
  const std::vector<testing::Packet> packets = testing::EncodeTone(35, 440.0, 9000.0, 0.5);
  testing::HookRecorder recorder;
  auto render = std::make_unique<AudioRender>();
  render->SetHooks(recorder.hooks());
  ASSERT_TRUE(render->Create(std::make_unique<SDLAudioOutput>()));
  render->output()->SetVolume(100);
  render->set_mode(kSessionModeLive);
  // Half the packets are queued before sound starts, so the device (whose callback never waits
  // for packets) cannot run dry while the rest are pushed.
  render->set_buffer_time(0.3f);
  ASSERT_TRUE(render->Start());
  ASSERT_TRUE(WaitUntil(
      [&] { return render->stats().playout_phase == AudioOutputRunner::Phase::kBuffering; }));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    render->PushPacket(testing::MakeFrame(packets[i], static_cast<std::uint32_t>(960 * i)));
  }
  ASSERT_TRUE(WaitUntil([&] { return recorder.level_count() >= 30; }));
  ASSERT_EQ(render->stats().dropped_packets, 0);
  render->Stop();
  render->Destroy();
  EXPECT_EQ(recorder.states(), std::vector<int>{1});

  // Silence until the pipeline was ready, then the decoded PCM as libopus decodes it, then
  // silence: nothing lost, repeated or altered on the way.
  const Pcm played = ReadFile(path);
  const Pcm first25 = testing::ReferenceDecode({packets.begin(), packets.begin() + 25});
  const Pcm all = testing::ReferenceDecode(packets);
  const auto start = std::search(played.begin(), played.end(), first25.begin(), first25.end());
  ASSERT_NE(start, played.end());
  EXPECT_TRUE(testing::AllZero(played.data(), static_cast<std::size_t>(start - played.begin())));
  const auto mismatch = std::mismatch(start, played.end(), all.begin(), all.end());
  EXPECT_TRUE(
      testing::AllZero(&*mismatch.first, static_cast<std::size_t>(played.end() - mismatch.first)));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quorix::audio

// ---------------------------------------------------------------------------------------------
// The process's shared device: many outputs, one SDL device, one mixed stream.

namespace quorix::audio {
namespace {

constexpr int kPlayers = 16;

struct MixCase {
  const char* name;
  int volumes[kPlayers];          // SetVolume per output (the outputs' levels)
  bool muted[kPlayers];           // Mute after Start
  std::int16_t values[kPlayers];  // each output's constant left sample; right is the negation
};

// The mix each case must reach: every output scaled by its level (truncated toward zero), muted
// ones left out, summed and clamped to 16 bits.
std::pair<std::int16_t, std::int16_t> ExpectedMix(const MixCase& c) {
  std::int32_t left = 0, right = 0;
  for (int i = 0; i < kPlayers; ++i) {
    if (c.muted[i]) continue;
    left += static_cast<std::int32_t>(c.values[i]) * c.volumes[i] / 100;
    right += static_cast<std::int32_t>(-c.values[i]) * c.volumes[i] / 100;
  }
  auto clamp = [](std::int32_t v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
  };
  return {clamp(left), clamp(right)};
}

const MixCase kMixCases[] = {
    {"all_at_full_level",
     {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
     {},
     {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600}},
    {"each_at_its_own_level",
     {10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85},
     {},
     {1001, 1003, 1005, 1007, 1009, 1011, 1013, 1015, 1017, 1019, 1021, 1023, 1025, 1027, 1029,
      1031}},
    {"every_other_muted",
     {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50},
     {true, false, true, false, true, false, true, false, true, false, true, false, true, false,
      true, false},
     {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400, 1500, 1600}},
    {"one_at_zero_level_one_muted",
     {0, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
     {false, false, false, false, false, false, false, false, false, false, false, false, false,
      false, false, true},
     {5000, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 5000}},
    {"the_sum_saturates",
     {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100},
     {},
     {4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000, 4000,
      4000}},
};

class SharedDeviceMixTest : public ::testing::TestWithParam<MixCase> {};

TEST_P(SharedDeviceMixTest, sixteen_outputs_play_through_one_device_each_at_its_own_gain) {
  const MixCase& c = GetParam();
  const std::string path = DiskFile(c.name);
  UseDiskDriver(path);
  std::vector<std::unique_ptr<RecordingCallback>> callbacks;
  std::vector<std::unique_ptr<SDLAudioOutput>> outputs;
  SdlSharedAudioDevice& device = SdlSharedAudioDevice::Instance();
  for (int i = 0; i < kPlayers; ++i) {
    callbacks.push_back(std::make_unique<RecordingCallback>(
        false, c.values[i], static_cast<std::int16_t>(-c.values[i])));
    outputs.push_back(std::make_unique<SDLAudioOutput>());
    outputs[i]->SetVolume(static_cast<std::uint16_t>(c.volumes[i]));
    ASSERT_TRUE(outputs[i]->Start(callbacks[i].get())) << "output " << i << ": " << SDL_GetError();
    if (c.muted[i]) outputs[i]->Mute();
  }
  // One device for all of them.
  EXPECT_EQ(device.source_count(), static_cast<std::size_t>(kPlayers));
  for (int i = 1; i < kPlayers; ++i) EXPECT_EQ(outputs[i]->device_id(), outputs[0]->device_id());
  // Every output is pulled, the muted ones too (their pipelines keep time).
  const std::uint64_t joined_at = device.mixed_buffers();
  ASSERT_TRUE(WaitUntil([&] { return device.mixed_buffers() >= joined_at + 12; }));
  for (int i = 0; i < kPlayers; ++i) EXPECT_GE(callbacks[i]->count(), 10u) << "output " << i;
  // Each output's clock counts from its own start, so the last one to join is never ahead.
  EXPECT_LE(callbacks[kPlayers - 1]->clocks().front(), callbacks[0]->clocks().back());
  for (auto& output : outputs) output->Stop();
  EXPECT_EQ(device.source_count(), 0u);
  EXPECT_EQ(device.device(), 0u);  // the last output to leave closed it
  for (int i = 0; i < kPlayers; ++i) EXPECT_EQ(callbacks[i]->stopped(), 1) << "output " << i;

  // The mixed stream reaches the full mix (which needs every unmuted output's share) for many
  // whole buffers.
  const auto [left, right] = ExpectedMix(c);
  const Pcm played = ReadFile(path);
  const auto* samples = reinterpret_cast<const std::int16_t*>(played.data());
  std::size_t full_frames = 0;
  for (std::size_t i = 0; i + 1 < played.size() / 2; i += 2) {
    if (samples[i] == left && samples[i + 1] == right) ++full_frames;
  }
  EXPECT_GE(full_frames, 8u * SdlSharedAudioDevice::kCallbackFrames)
      << "expected " << left << "/" << right;
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Mixes, SharedDeviceMixTest, ::testing::ValuesIn(kMixCases),
                         [](const ::testing::TestParamInfo<MixCase>& info) {
                           return info.param.name;
                         });

TEST(SharedDevice, the_device_opens_again_after_the_last_output_left) {
  const std::string path = DiskFile("reopen");
  UseDiskDriver(path);
  SdlSharedAudioDevice& device = SdlSharedAudioDevice::Instance();
  for (int round = 0; round < 3; ++round) {
    RecordingCallback a(false, 1000, 1000);
    RecordingCallback b(false, 2000, 2000);
    SDLAudioOutput first, second;
    ASSERT_TRUE(first.Start(&a));
    ASSERT_TRUE(second.Start(&b));
    ASSERT_TRUE(WaitUntil([&] { return a.count() >= 2 && b.count() >= 2; }));
    first.Stop();  // the other keeps the device and is still pulled
    const std::size_t b_count = b.count();
    ASSERT_TRUE(WaitUntil([&] { return b.count() >= b_count + 2; }));
    EXPECT_NE(device.device(), 0u);
    second.Stop();
    EXPECT_EQ(device.device(), 0u);
  }
  std::remove(path.c_str());
}

TEST(SharedMix, accumulation_scales_truncating_toward_zero_and_saturates) {
  const std::int16_t in[] = {10001, -10001, 32767, -32768, 1, -1};
  const struct {
    std::int32_t level;
    std::int32_t expected[6];
  } cases[] = {{100, {10001, -10001, 32767, -32768, 1, -1}},
               {50, {5000, -5000, 16383, -16384, 0, 0}},
               {0, {0, 0, 0, 0, 0, 0}},
               {-5, {0, 0, 0, 0, 0, 0}},
               {250, {10001, -10001, 32767, -32768, 1, -1}}};  // above 100 counts as 100
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    std::int32_t accumulator[6] = {};
    AccumulateScaled(in, 6, c.level, accumulator);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(accumulator[i], c.expected[i]) << i;
  }
  const std::int32_t sums[] = {40000, -40000, 32767, -32768, 0};
  std::int16_t out[5];
  SaturateInto(sums, 5, out);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], -32768);
  EXPECT_EQ(out[4], 0);
}

}  // namespace
}  // namespace quorix::audio
