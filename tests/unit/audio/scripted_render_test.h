// The fixture both pipeline tests stand on: an AudioRender on a ScriptedOutput whose render
// thread is the test, with a recorder on its hooks. Made in SetUp for one mode, stopped and
// destroyed in TearDown (the owner's order).
//
// Threads: the test's thread drives everything; the pipeline's playout thread only meets the test
// through the scripted output and the recorder, both of which lock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "audio/audio_render.h"
#include "opus_test_media.h"

namespace quorix::audio::testing {

class ScriptedRenderTest : public ::testing::Test {
 protected:
  // `wall_clock`: the live arrival clock the test drives, or null for the system's.
  explicit ScriptedRenderTest(SessionMode mode, AudioRender::WallClock wall_clock = nullptr)
      : mode_(mode), wall_clock_(wall_clock) {}

  void SetUp() override {
    state_ = std::make_shared<ScriptedOutput::State>();
    render_ = std::make_unique<AudioRender>(wall_clock_);
    render_->SetHooks(recorder_.hooks());
    render_->SetFormat(2, 48000, 16);
    ASSERT_TRUE(render_->Create(std::make_unique<ScriptedOutput>(state_)));
    render_->set_mode(mode_);
  }

  void TearDown() override {
    render_->Stop();
    render_->Destroy();
  }

  // One device buffer of `bytes` bytes rendered at `clock` (seconds since the render loop
  // started, as a device reports it); empty when the output is not running.
  Pcm Render(std::int32_t bytes, double clock = 0.0) {
    return ScriptedOutput::Render(state_.get(), bytes, clock);
  }

  std::shared_ptr<ScriptedOutput::State> state_;
  HookRecorder recorder_;
  std::unique_ptr<AudioRender> render_;

 private:
  const SessionMode mode_;
  const AudioRender::WallClock wall_clock_;
};

}  // namespace quorix::audio::testing
