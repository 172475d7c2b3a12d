// What one access unit does on its way to the window: the surface is created with the first
// picture and re-created when format, size or orientation change or a draw fails; the picture
// and display sizes follow; back-end failures leave the session without video but bounded.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "render_fixture.h"
#include "wait.h"

namespace quorix::video::testing {
namespace {

class FrameRenderTest : public RenderFixture {
 protected:
  void StartLive() {
    render.BeginReception(kSessionModeLive);
    render.SelectDecoder(CodecOnly(VideoCodecType::H264));
    render.set_buffer_time(0.0f);
    ASSERT_TRUE(render.Start());
    ASSERT_TRUE(clock.WaitForSleep());
  }
  // Pushes the next frame and waits until it has been decoded.
  void Show(std::uint8_t nal = 1) {
    const std::size_t before = log.Count();
    render.PushFrame(MakeUnit(90000 + next_++ * kFrameTicks, nal, 0));
    if (next_ == 1) render.PushFrame(MakeUnit(90000 + next_++ * kFrameTicks, 1, 0));
    ASSERT_TRUE(clock.RunUntil(
        [&] { return log.Count() > before && render.Statistics().queued_bytes == 0; }));
  }
  std::uint32_t next_ = 0;
};

TEST_F(FrameRenderTest, the_surface_follows_the_picture_and_the_statistics_follow_the_surface) {
  StartLive();
  Show(5);  // two pictures of 64x32: one creation
  EXPECT_EQ(counters.inits.load(), 1);
  EXPECT_EQ(counters.draws.load(), 2);
  EXPECT_EQ(counters.uploads_i420.load(), 2);
  EXPECT_EQ(render.Statistics().width, 64);
  EXPECT_EQ(render.Statistics().height, 32);
  EXPECT_EQ(static_cast<int>(render.Statistics().pixel_format), 2);
  EXPECT_EQ(render.Statistics().display_width, 1280);  // 2:1 in the 1280x720 window
  EXPECT_EQ(render.Statistics().display_height, 640);

  options.width = 32;  // square now
  Show();
  EXPECT_EQ(counters.inits.load(), 2);
  EXPECT_EQ(render.surface()->picture_width, 32);
  EXPECT_EQ(render.Statistics().display_width, 720);
  EXPECT_EQ(render.Statistics().display_height, 720);

  VideoSessionSetup turned;
  turned.has_video = true;
  turned.orientation = Orientation{1, 90, 0, 0};
  render.ApplySession(turned);
  Show();
  EXPECT_EQ(counters.inits.load(), 3);
  EXPECT_EQ(render.surface()->orientation, (Orientation{1, 90, 0, 0}));

  options.format = PixelFormat::NV12;
  Show();
  EXPECT_EQ(counters.inits.load(), 4);
  EXPECT_EQ(counters.uploads_nv12.load(), 1);
  EXPECT_EQ(render.surface()->pixel_format, PixelFormat::NV12);

  Show();  // nothing changed: no re-creation
  EXPECT_EQ(counters.inits.load(), 4);
  EXPECT_EQ(counters.releases.load(), 4);
}

TEST_F(FrameRenderTest, a_failed_draw_recreates_the_surface_every_time) {
  counters.draw_succeeds = false;
  StartLive();
  Show();  // two frames, both drawn and failed
  Show();
  EXPECT_EQ(counters.draws.load(), 3);
  EXPECT_EQ(counters.inits.load(), 1 + 3);
  EXPECT_EQ(counters.releases.load(), 1 + 3);
}

TEST_F(FrameRenderTest, a_failed_init_is_retried_only_when_the_picture_changes) {
  counters.init_succeeds = false;
  StartLive();
  Show();
  Show();
  EXPECT_EQ(counters.inits.load(), 1);
  EXPECT_EQ(counters.draws.load(), 0);
  EXPECT_EQ(counters.uploads_i420.load(), 0);
  counters.init_succeeds = true;
  options.height = 48;
  Show();
  EXPECT_EQ(counters.inits.load(), 2);
  EXPECT_EQ(counters.draws.load(), 1);
}

TEST_F(FrameRenderTest, a_unit_without_a_picture_is_counted_but_leaves_the_surface_alone) {
  options.produce_pictures = false;
  StartLive();
  Show(5);
  EXPECT_EQ(render.Statistics().decoded_frames, 2u);
  EXPECT_EQ(counters.inits.load(), 0);
  EXPECT_EQ(counters.draws.load(), 0);
  EXPECT_EQ(render.Statistics().width, 0);
}

TEST_F(FrameRenderTest, start_twice_opens_one_back_end_and_stop_clears_the_window) {
  StartLive();
  EXPECT_TRUE(render.Start());
  EXPECT_EQ(log.inits, 1);
  render.Stop();
  EXPECT_EQ(counters.clears.load(), 1);
  EXPECT_EQ(log.closes, 1);
  EXPECT_EQ(log.destroyed, 1);
  // And again for the next session.
  StartLive();
  EXPECT_EQ(log.inits, 2);
}

// Waits (real time, generously bounded) for something the presentation thread does on its own.
using test::WaitUntil;

TEST_F(FrameRenderTest, a_surface_prepared_ahead_of_the_session_is_ready_before_the_first_picture) {
  ASSERT_TRUE(render.PrepareSurface());
  ASSERT_TRUE(render.PrepareSurface());  // the thread runs already: nothing more
  ASSERT_TRUE(WaitUntil([&] { return counters.prepares.load() == 1; }));
  // Only the window's part: no back-end, no picture's objects, no state yet.
  EXPECT_EQ(log.inits, 0);
  EXPECT_EQ(counters.inits.load(), 0);
  EXPECT_TRUE(States().empty());

  StartLive();  // the prepared thread now presents
  Show(5);
  EXPECT_EQ(counters.prepares.load(), 1);
  EXPECT_EQ(counters.inits_at_first_prepare.load(), 0);
  EXPECT_EQ(counters.inits.load(), 1);
  // The first picture released only what belongs to a picture before its Init.
  EXPECT_EQ(counters.picture_releases.load(), 1);
  EXPECT_EQ(counters.draws.load(), 2);
  EXPECT_EQ(States(), (std::vector<int>{1}));
}

TEST_F(FrameRenderTest, a_prepared_thread_waits_for_start_and_ends_with_stop) {
  // Never started (the session did not get as far): Stop ends it and clears the window.
  ASSERT_TRUE(render.PrepareSurface());
  ASSERT_TRUE(WaitUntil([&] { return counters.prepares.load() == 1; }));
  render.Stop();
  EXPECT_EQ(counters.clears.load(), 1);
  EXPECT_TRUE(States().empty());

  // A back-end that cannot open: Start fails, the prepared thread goes on waiting until Stop.
  ASSERT_TRUE(render.PrepareSurface());
  options.init_succeeds = false;
  render.BeginReception(kSessionModeLive);
  render.SelectDecoder(CodecOnly(VideoCodecType::H264));
  EXPECT_FALSE(render.Start());
  render.PushFrame(MakeUnit(90000, 5, 0));
  render.PushFrame(MakeUnit(90000 + kFrameTicks, 1, 0));
  render.Stop();
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_TRUE(States().empty());
  EXPECT_EQ(counters.prepares.load(), 2);

  // Start without a prepared thread prepares on the new thread before anything else.
  options.init_succeeds = true;
  StartLive();
  EXPECT_EQ(counters.prepares.load(), 3);
  Show(5);
  EXPECT_EQ(counters.draws.load(), 2);
}

TEST_F(FrameRenderTest, a_back_end_that_fails_to_open_starts_no_thread_and_is_never_fed) {
  options.init_succeeds = false;
  render.BeginReception(kSessionModeLive);
  render.SelectDecoder(CodecOnly(VideoCodecType::H264));
  EXPECT_FALSE(render.Start());
  EXPECT_EQ(log.inits, 1);
  EXPECT_EQ(log.closes, 1);
  // Frames keep arriving for a session that goes on with sound only: the queue stays bounded.
  const std::size_t pushed = VideoRender::kLiveQueueLimit + 100;
  for (std::size_t i = 0; i < pushed; ++i) {
    render.PushFrame(MakeUnit(90000 + static_cast<std::uint32_t>(i) * kFrameTicks, 1, 0));
  }
  EXPECT_EQ(render.Statistics().queued_bytes, VideoRender::kLiveQueueLimit * kUnitBytes);
  EXPECT_EQ(render.Statistics().dropped_frames, 100u);
  EXPECT_EQ(log.Count(), 0u);

  // Large units are bounded by bytes long before the count: 48 units of 2 MiB leave 32 of them.
  const std::vector<std::uint8_t> big(std::size_t{2} << 20, 0x41);
  for (std::uint32_t i = 0; i < 48; ++i) {
    MediaFramePtr unit =
        CreateMediaFrame(MediaFrame::kVideo, big.data(), static_cast<std::int32_t>(big.size()));
    ASSERT_NE(unit, nullptr);
    unit->rtp_timestamp = 900000 + i * kFrameTicks;
    render.PushFrame(std::move(unit));
  }
  EXPECT_LE(render.Statistics().queued_bytes, VideoRender::kLiveQueueByteLimit);
  EXPECT_EQ(render.Statistics().queued_bytes, 32 * big.size());
  EXPECT_EQ(render.Statistics().dropped_frames, 100u + VideoRender::kLiveQueueLimit + 16u)
      << "every frame that went is counted";
  render.Stop();
  EXPECT_EQ(log.destroyed, 1);
  EXPECT_EQ(render.Statistics().queued_bytes, 0u);
}

TEST_F(FrameRenderTest, the_session_configuration_follows_the_codec) {
  const std::uint8_t header[] = {0x0a, 0x0b, 0x00, 0x00, 0x00, 0x24};
  const std::vector<std::uint8_t> longest(kParameterSetCapacity, 0x67);
  const std::vector<std::uint8_t> too_long(kParameterSetCapacity + 1, 0x68);
  // A set longer than the configuration holds is left out rather than cut.
  DescribeParameterSets(render, longest, too_long);
  render.BeginReception(kSessionModeLive);
  render.SelectDecoder(CodecOnly(VideoCodecType::AV1));
  // A back-end that cannot open without the sequence header: nothing presents until the
  // reception hands one over, which starts the pipeline with it.
  options.init_succeeds = false;
  EXPECT_FALSE(render.Start());
  options.init_succeeds = true;
  render.ReplaceSequenceHeader(header);
  EXPECT_TRUE(render.presenting());
  EXPECT_EQ(log.sequence_header, std::vector<std::uint8_t>(header, header + sizeof(header)));
  EXPECT_TRUE(log.sps.empty());
  EXPECT_EQ(log.inits, 2);
  render.Stop();

  render.SelectDecoder(CodecOnly(VideoCodecType::H264));
  ASSERT_TRUE(render.Start());
  EXPECT_EQ(log.sps, longest);
  EXPECT_TRUE(log.pps.empty());
  EXPECT_TRUE(log.sequence_header.empty());
  render.Stop();

  render.SelectDecoder(CodecOnly(VideoCodecType::None));
  ASSERT_TRUE(render.Start());
  EXPECT_TRUE(log.sps.empty());
  EXPECT_TRUE(log.pps.empty());
  EXPECT_TRUE(log.sequence_header.empty());
}

TEST_F(FrameRenderTest,
       a_sequence_header_while_presenting_reopens_the_back_end_on_the_presentation_thread) {
  const std::uint8_t first[] = {0x0a, 0x0b, 0x00, 0x00, 0x00, 0x24};
  const std::uint8_t second[] = {0x0a, 0x0b, 0x00, 0x00, 0x00, 0x48, 0x10};
  render.BeginReception(kSessionModeLive);
  render.SelectDecoder(CodecOnly(VideoCodecType::AV1));
  render.ReplaceSequenceHeader(first);  // not presenting yet: starts with it
  ASSERT_TRUE(render.presenting());
  ASSERT_TRUE(clock.WaitForSleep());
  render.PushFrame(MakeUnit(90000, 0, 1, 1));
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 1; }));
  EXPECT_EQ(log.inits, 1);

  const int clears = counters.clears.load();
  render.ReplaceSequenceHeader(second);
  EXPECT_EQ(log.inits, 1) << "the reception thread leaves the open back-end alone";
  render.PushFrame(MakeUnit(90000 + kFrameTicks, 0, 1, 2));
  ASSERT_TRUE(clock.RunUntil([&] { return log.Count() == 2; }));
  EXPECT_EQ(log.inits, 2);
  EXPECT_EQ(log.destroyed, 1) << "the old back-end went first";
  EXPECT_EQ(log.sequence_header, std::vector<std::uint8_t>(second, second + sizeof(second)));
  EXPECT_EQ(log.Units().back().bytes.back(), 2) << "the next unit reached the new back-end";
  // The presentation went on: no stop, no second preparation, no second Playing.
  EXPECT_EQ(counters.clears.load(), clears);
  EXPECT_EQ(counters.prepares.load(), 1);
  EXPECT_EQ(States(), (std::vector<int>{1}));

  // Started again, the pipeline opens with the newest header it was handed.
  render.Stop();
  ASSERT_TRUE(render.Start());
  EXPECT_EQ(log.inits, 3);
  EXPECT_EQ(log.sequence_header, std::vector<std::uint8_t>(second, second + sizeof(second)));
}

TEST_F(FrameRenderTest, resetting_the_description_keeps_the_buffer_time) {
  const std::vector<std::uint8_t> sps(20, 0x67);
  VideoSessionSetup setup;
  setup.has_video = true;
  setup.orientation = Orientation{1, 180, 0, 0};
  setup.sps = sps;
  render.ApplySession(setup);
  StartLive();
  Show(5);
  ASSERT_EQ(render.Statistics().width, 64);
  render.Stop();
  render.set_buffer_time(1.25f);
  render.ResetSessionDescription();
  EXPECT_EQ(render.Statistics().orientation, Orientation{});
  EXPECT_EQ(render.Statistics().width, 0);
  EXPECT_EQ(render.buffer_time(), 1.25f);
  // What the next back-end opens with is cleared too.
  ASSERT_TRUE(render.Start());
  EXPECT_TRUE(log.sps.empty());
}

}  // namespace
}  // namespace quorix::video::testing
