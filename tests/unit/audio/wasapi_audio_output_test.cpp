// The WASAPI output and its device watcher on Windows (under Wine in CI: with a PulseAudio null
// sink there is a default device, without one there is none, and both paths are checked).
#include "audio/wasapi/wasapi_audio_output.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/wasapi/audio_device.h"
#include "wait.h"

namespace quorix::audio {
namespace {

using test::WaitUntil;

// The SDK joins the multithreaded apartment at start-up; the tests do the same once.
class ComEnvironment : public ::testing::Environment {
 public:
  // googletest calls SetUp once before the first test and TearDown once after the last, so COM
  // stays initialised across the whole run. Threads that don't initialise COM themselves can then
  // use it too, since they count as members of the multithreaded apartment.
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override { CoUninitialize(); }
};
// The registration has to happen before RUN_ALL_TESTS, which a namespace-scope variable ensures.
// googletest takes ownership of the environment and deletes it.
const auto* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// Counts changes with an atomic because Windows may deliver device notifications on a thread of
// its own.
class CountingOwner final : public AudioDevice::Callback {
 public:
  void OnDeviceChanged() override { ++changes; }
  std::atomic<int> changes{0};
};

// One notification and the number of changes the owner must hear of. Lambdas without captures
// convert to the plain function pointer.
struct NotificationCase {
  const char* name;
  void (*notify)(AudioDevice* device);
  int expected_changes;
};

class AudioDeviceTest : public ::testing::TestWithParam<NotificationCase> {};

// Calls the notification method directly, so no real device has to change. The count is read after
// Close, so a change reported by Close itself would show up as well.
TEST_P(AudioDeviceTest, reports_default_console_render_changes_and_every_state_change) {
  const NotificationCase& c = GetParam();
  CountingOwner owner;
  AudioDevice device(&owner);
  c.notify(&device);
  device.Close();
  EXPECT_EQ(owner.changes.load(), c.expected_changes);
}

// Default-device rows vary the role and the direction one at a time: render with console counts 1,
// and changing either one gives 0. A state change counts whatever the device id is.
INSTANTIATE_TEST_SUITE_P(
    Notifications, AudioDeviceTest,
    ::testing::Values(
        NotificationCase{"default_console_render",
                         [](AudioDevice* d) { d->OnDefaultDeviceChanged(eRender, eConsole, L"x"); },
                         1},
        NotificationCase{
            "default_communications_render",
            [](AudioDevice* d) { d->OnDefaultDeviceChanged(eRender, eCommunications, L"x"); }, 0},
        NotificationCase{
            "default_multimedia_render",
            [](AudioDevice* d) { d->OnDefaultDeviceChanged(eRender, eMultimedia, L"x"); }, 0},
        NotificationCase{
            "default_console_capture",
            [](AudioDevice* d) { d->OnDefaultDeviceChanged(eCapture, eConsole, L"x"); }, 0},
        NotificationCase{"state_of_any_device",
                         [](AudioDevice* d) { d->OnDeviceStateChanged(L"capture", 4); }, 1},
        NotificationCase{"added", [](AudioDevice* d) { d->OnDeviceAdded(L"x"); }, 0},
        NotificationCase{"removed", [](AudioDevice* d) { d->OnDeviceRemoved(L"x"); }, 0},
        NotificationCase{"property",
                         [](AudioDevice* d) {
                           PROPERTYKEY key{};
                           d->OnPropertyValueChanged(L"x", key);
                         },
                         0}),
    [](const ::testing::TestParamInfo<NotificationCase>& info) { return info.param.name; });

TEST(AudioDevice, hands_out_only_its_two_interfaces) {
  CountingOwner owner;
  AudioDevice device(&owner);
  // Starts as neither null nor the object's address, so the checks below pass only if
  // QueryInterface really wrote the pointer.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(device.QueryInterface(__uuidof(IUnknown), &out), S_OK);
  EXPECT_EQ(out, static_cast<IMMNotificationClient*>(&device));
  out = nullptr;
  EXPECT_EQ(device.QueryInterface(__uuidof(IMMNotificationClient), &out), S_OK);
  EXPECT_EQ(out, static_cast<IMMNotificationClient*>(&device));
  // Non-null again, to show that a refused interface clears the out pointer, as COM requires.
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(device.QueryInterface(__uuidof(IAudioClient), &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Still 1 after two successful queries, and Release gives 1 as well: the number does not follow
  // the references, so Release cannot end the life of this stack object.
  EXPECT_EQ(device.AddRef(), 1u);
  EXPECT_EQ(device.Release(), 1u);
}

// Keeps the size and clock of each render call. Both are pushed under one lock, so sizes[i] and
// clocks[i] belong to the same call.
class RecordingCallback final : public AudioOutputCallback {
 public:
  void OnRender(std::uint8_t* buffer, std::int32_t byte_count, double clock) override {
    // Zero bytes are silence for signed PCM and float samples. The buffer belongs to this call, so
    // it is filled before the lock is taken.
    std::memset(buffer, 0, static_cast<std::size_t>(byte_count));
    std::lock_guard<std::mutex> lock(mutex);
    sizes.push_back(byte_count);
    clocks.push_back(clock);
  }
  void OnStopped() override { ++stopped; }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return sizes.size();
  }
  std::mutex mutex;
  std::vector<std::int32_t> sizes;
  std::vector<double> clocks;
  std::atomic<int> stopped{0};
};

// expected is the last accepted level, or the initial 50 when none was accepted.
struct VolumeCase {
  const char* name;
  std::vector<int> levels;  // SetVolume calls in order
  std::uint16_t expected;
};

class WASAPIVolumeTest : public ::testing::TestWithParam<VolumeCase> {};

// The output is never started, so this is the stored level alone. With {30, 101} the 30 is stored
// and the 101 dropped, which leaves 30 and neither 100 nor 50.
TEST_P(WASAPIVolumeTest, the_level_is_stored_and_above_100_ignored) {
  WASAPIAudioOutput output;
  for (int level : GetParam().levels) output.SetVolume(static_cast<std::uint16_t>(level));
  output.Mute();  // without a stream these only store nothing and touch nothing
  output.Unmute();
  EXPECT_EQ(output.volume(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, WASAPIVolumeTest,
    ::testing::Values(VolumeCase{"untouched", {}, 50}, VolumeCase{"thirty", {30}, 30},
                      VolumeCase{"above_100", {101}, 50}, VolumeCase{"zero", {0}, 0},
                      VolumeCase{"above_100_after_thirty", {30, 101}, 30}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) { return info.param.name; });

TEST(WASAPIAudioOutput, pulls_whole_frames_on_its_clock_until_stopped) {
  // Declared before the output and so destroyed after it: if the ASSERT below returns early, the
  // output can still call back while it is being destroyed.
  RecordingCallback callback;
  WASAPIAudioOutput output;
  const bool started = output.Start(&callback);
  ::testing::Test::RecordProperty("default_device", started ? "present" : "absent");
  // The test passes with or without a device, so the log has to tell which branch ran.
  std::printf("default render device: %s\n", started ? "present" : "absent");
  if (!started) {
    // No default device: Stop still releases the half-started output, and no render loop ran.
    output.Stop();
    EXPECT_EQ(callback.count(), 0u);
    EXPECT_EQ(callback.stopped.load(), 0);
    // A repeated Stop on an output that is already released must do no harm.
    output.Stop();
    return;
  }
  output.SetVolume(30);  // on a running stream
  output.Mute();
  output.Unmute();
  ASSERT_TRUE(WaitUntil([&] { return callback.count() >= 5; }));
  output.Stop();
  // Checked without waiting: OnStopped must have come, exactly once, by the time Stop returns.
  EXPECT_EQ(callback.stopped.load(), 1);
  const std::size_t after_stop = callback.count();
  // Gives a render loop that outlived Stop time to show itself by a higher count.
  Sleep(50);
  EXPECT_EQ(callback.count(), after_stop);
  std::lock_guard<std::mutex> lock(callback.mutex);
  for (std::size_t i = 0; i < callback.sizes.size(); ++i) {
    EXPECT_GT(callback.sizes[i], 0);
    // A cut frame would break the multiple of 4: two 16-bit channels take 4 bytes a frame, so 1920
    // bytes are 480 frames, while 1922 would fail.
    EXPECT_EQ(callback.sizes[i] % 4, 0);
    if (i > 0) {
      // Equal clocks are allowed, going back is not.
      EXPECT_GE(callback.clocks[i], callback.clocks[i - 1]);
    }
  }
  EXPECT_EQ(output.volume(), 30);
}

TEST(WASAPIAudioOutput, restarts_after_stop) {
  RecordingCallback callback;
  WASAPIAudioOutput output;
  const bool first = output.Start(&callback);
  // Called even if Start failed, because a half-started output is released by Stop too.
  output.Stop();
  const bool second = output.Start(&callback);
  EXPECT_EQ(first, second);  // the same machine either has a default device or not
  if (second) {
    // The recording is not cleared between the runs, so progress is measured from the count after
    // the second Start.
    const std::size_t before = callback.count();
    EXPECT_TRUE(WaitUntil([&] { return callback.count() > before; }));
  }
  output.Stop();
}

}  // namespace
}  // namespace quorix::audio
