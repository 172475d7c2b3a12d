// The SDL2 output on SDL's disk driver, which writes every buffer the callback fills to a file in
// real time: what the file holds is what a device would have played.
#include "audio/sdl/sdl_audio_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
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
  int set_volume;     // -1: leave the level alone
  bool mute_before;   // Mute before Start: a new stream plays at the stored level again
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
  render->set_mode(AudioRender::kLive);
  // Half the packets are queued before sound starts, so the device (whose callback never waits
  // for packets) cannot run dry while the rest are pushed.
  render->set_buffer_time(0.3f);
  ASSERT_TRUE(render->Start());
  ASSERT_TRUE(WaitUntil([&] { return render->live_phase() == AudioRender::LivePhase::kBuffering; }));
  for (std::size_t i = 0; i < packets.size(); ++i) {
    render->PushPacket(testing::MakeFrame(packets[i], static_cast<std::uint32_t>(960 * i)));
  }
  ASSERT_TRUE(WaitUntil([&] { return recorder.level_count() >= 30; }));
  ASSERT_EQ(render->dropped_packets(), 0);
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
  EXPECT_TRUE(testing::AllZero(&*mismatch.first, static_cast<std::size_t>(played.end() - mismatch.first)));
  std::remove(path.c_str());
}

}  // namespace
}  // namespace quorix::audio
