// The output runner with a scripted output and a cycle that writes down its steps: the order of a
// cycle's steps, what a device change and a failed start do, and that Stop and Wake end the waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/audio_output_runner.h"
#include "opus_test_media.h"

namespace quorix::audio {
namespace {

using testing::ScriptedOutput;
using testing::WaitUntil;
using Phase = AudioOutputRunner::Phase;

// The pipeline's part: forwards the output's reports to the runner and writes down each step.
// `gate`: AwaitPlay also waits for it (as live waits for sound).
class StepLog final : public AudioOutputRunner::Cycle, public AudioOutputCallback {
 public:
  // `output`: the scripted output's state, or null where no output starts.
  StepLog(AudioOutputRunner* runner, ScriptedOutput::State* output)
      : runner_(runner), output_(output) {}

  void Begin() override {
    // The output must be stopped here: this is where the previous cycle's state is cleared.
    Note(output_ != nullptr && ScriptedOutput::Running(output_) ? "begin(running!)" : "begin");
  }
  bool AwaitPlay(bool running) override {
    Note(running ? "await(running)" : "await(failed)");
    runner_->WaitUntil([this] { return gate.load(); });
    return running && !runner_->stopping() && !runner_->ended();
  }
  void OnPlay() override { Note("play"); }
  void OnDeviceLost() override { Note("lost"); }
  void End(bool device_lost) override { Note(device_lost ? "end(lost)" : "end"); }

  void OnStopped() override { runner_->OnStopped(); }
  void OnRender(std::uint8_t*, std::int32_t, double) override { runner_->NoteRender(); }

  std::vector<std::string> steps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return steps_;
  }
  std::size_t count(const std::string& step) const {
    const std::vector<std::string> all = steps();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), step));
  }

  std::atomic<bool> gate{true};

 private:
  void Note(const char* step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.emplace_back(step);
  }
  AudioOutputRunner* runner_;
  ScriptedOutput::State* output_;
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
};

class OutputRunnerSteps : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runner_.Create(std::make_unique<ScriptedOutput>(state_))); }
  void TearDown() override { runner_.Destroy(); }

  bool Start() { return runner_.Start(&log_, &log_); }
  bool WaitForReady() {
    return WaitUntil([&] { return runner_.ready(); });
  }

  std::shared_ptr<ScriptedOutput::State> state_ = std::make_shared<ScriptedOutput::State>();
  AudioOutputRunner runner_;
  StepLog log_{&runner_, state_.get()};
};

using Steps = std::vector<std::string>;

TEST_F(OutputRunnerSteps, a_device_change_ends_the_cycle_and_the_next_starts_on_a_stopped_output) {
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForReady());
  EXPECT_EQ(runner_.phase(), Phase::kPlaying);
  EXPECT_EQ(log_.steps(), (Steps{"begin", "await(running)", "play"}));

  ScriptedOutput::DeviceChanged(state_.get());
  ASSERT_TRUE(WaitUntil([&] { return log_.count("play") == 2 && runner_.ready(); }));
  EXPECT_EQ(log_.steps(), (Steps{"begin", "await(running)", "play", "lost", "end(lost)", "begin",
                                 "await(running)", "play"}));
  EXPECT_EQ(ScriptedOutput::Starts(state_.get()), 2);
  EXPECT_EQ(ScriptedOutput::Stops(state_.get()), 1);

  runner_.Stop();
  EXPECT_FALSE(runner_.ready());
  EXPECT_EQ(runner_.phase(), Phase::kIdle);
  EXPECT_FALSE(ScriptedOutput::Running(state_.get()));
  EXPECT_EQ(log_.steps().back(), "end");
}

TEST_F(OutputRunnerSteps, a_failed_start_does_not_play_and_a_new_device_starts_the_next_cycle) {
  state_->fail_start = true;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitUntil([&] { return log_.count("await(failed)") == 1; }));
  EXPECT_FALSE(runner_.ready());
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->fail_start = false;
  }
  ScriptedOutput::DeviceChanged(state_.get());  // the failed output's watcher saw a device
  ASSERT_TRUE(WaitForReady());
  EXPECT_EQ(log_.steps(), (Steps{"begin", "await(failed)", "lost", "end(lost)", "begin",
                                 "await(running)", "play"}));
  EXPECT_EQ(ScriptedOutput::Stops(state_.get()), 1) << "the half-started output was stopped";
}

TEST_F(OutputRunnerSteps, wake_lets_the_wait_look_again_and_stop_ends_it) {
  log_.gate = false;
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitUntil([&] { return log_.count("await(running)") == 1; }));
  log_.gate = true;
  runner_.Wake();
  ASSERT_TRUE(WaitForReady());

  // A second cycle whose wait nothing satisfies: Stop ends it, and the output is stopped.
  log_.gate = false;
  ScriptedOutput::DeviceChanged(state_.get());
  ASSERT_TRUE(WaitUntil([&] { return log_.count("await(running)") == 2; }));
  runner_.Stop();
  EXPECT_EQ(log_.count("play"), 1u);
  EXPECT_EQ(log_.steps().back(), "end");
  EXPECT_FALSE(ScriptedOutput::Running(state_.get()));
  EXPECT_EQ(runner_.phase(), Phase::kIdle);
}

TEST_F(OutputRunnerSteps, the_first_device_buffer_is_noted_once) {
  EXPECT_FALSE(runner_.render_seen());
  ASSERT_TRUE(Start());
  ASSERT_TRUE(WaitForReady());
  ScriptedOutput::Render(state_.get(), 3840, 0.0);
  EXPECT_TRUE(runner_.render_seen());
  // It stays seen across cycles: a new output is not waited for again.
  ScriptedOutput::DeviceChanged(state_.get());
  ASSERT_TRUE(WaitUntil([&] { return log_.count("play") == 2; }));
  EXPECT_TRUE(runner_.render_seen());
}

TEST(OutputRunner, does_not_start_before_it_is_created) {
  AudioOutputRunner runner;
  StepLog log(&runner, nullptr);
  EXPECT_FALSE(runner.Start(&log, &log));
  EXPECT_FALSE(runner.running());
  EXPECT_EQ(runner.output(), nullptr);
}

}  // namespace
}  // namespace quorix::audio
