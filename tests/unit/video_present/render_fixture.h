// A VideoRender wired to the test doubles, with the states it reported.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "render_fakes.h"
#include "video/present/video_render.h"

namespace quorix::video::testing {

inline constexpr std::uint32_t kFrameTicks = 3600;  // 25 frames per second at 90 kHz

class RenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    render.set_clock(&clock);
    // Each back-end made here gets pointers to the fixture's log and options, not copies, so a
    // test can change options after SetUp and read in log what a later Start did.
    render.set_backend_factory(
        [this] { return std::unique_ptr<DecoderImpl>(new FakeDecoder(&log, &options)); });
    ASSERT_TRUE(render.Create(std::unique_ptr<VideoSurface>(new RecordingSurface(&counters))));
    VideoRenderHooks hooks;
    hooks.user = this;
    hooks.on_state = [](void* user, int state) {
      auto* self = static_cast<RenderFixture*>(user);
      std::lock_guard<std::mutex> guard(self->states_mutex_);
      self->states_.push_back(state);
    };
    render.set_hooks(hooks);
  }
  // Stop and Destroy run before the members go: states_mutex_ and states_ are declared after
  // render and so are destroyed before it, while the hook still writes to them through its user
  // pointer.
  void TearDown() override {
    render.Stop();
    render.Destroy();
  }

  std::vector<int> States() {
    std::lock_guard<std::mutex> guard(states_mutex_);
    return states_;
  }

  ManualClock clock;
  DecodeLog log;
  FakeDecoder::Options options;
  RecordingSurface::Counters counters;
  VideoRender render;

 private:
  std::mutex states_mutex_;
  std::vector<int> states_;
};

}  // namespace quorix::video::testing
