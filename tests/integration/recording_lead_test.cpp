// A recording's reader held to its lead: the session's wait blocks while what the pipelines hold
// ahead of the play position is a minute or 64 MiB, goes on as soon as the play position moves
// (the pictures decoded, which wakes it), and gives up when the session stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <vector>

#include "pull_stream_steps.h"
#include "stream/pull_stream.h"
#include "video/present/playback_lead.h"

namespace quorix::stream {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kPictureTicks = 3600;  // 25 pictures per second

// `seconds` of pictures, a key picture every second, each of `bytes` bytes.
void PushPictures(video::PlaybackTimeline& timeline, int seconds, std::int32_t bytes) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes), 0);
  for (int i = 0; i < seconds * 25; ++i) {
    video::MediaFramePtr frame =
        video::CreateMediaFrame(video::MediaFrame::kVideo, data.data(), bytes);
    frame->rtp_timestamp = static_cast<std::uint32_t>(5000 + i * kPictureTicks);
    frame->nal_type = i % 25 == 0 ? 5 : 1;
    timeline.Push(std::move(frame));
  }
  timeline.Flush();
}

// What Play hands the session of a player set to a recording.
SessionSettings Recording() {
  SessionSettings settings;
  settings.mode = kSessionModePlayback;
  return settings;
}

struct LeadCase {
  const char* name;
  int seconds;         // of pictures downloaded
  std::int32_t bytes;  // per picture
  int read_to_free;    // pictures decoded before the wait goes on (0: it never waits)
};

const LeadCase kLeadCases[] = {
    {"under_the_lead_reads_on", 59, 100, 0},
    {"a_minute_ahead_waits_until_the_play_position_moves", 61, 100, 26},
    {"64_mib_ahead_waits_until_what_is_played_is_released", 20, 140 * 1024, 7 * 25},
};

void PrintTo(const LeadCase& c, std::ostream* out) { *out << c.name; }

class RecordingLeadTest : public ::testing::TestWithParam<LeadCase> {};

TEST_P(RecordingLeadTest, reading_pauses_while_the_lead_is_full) {
  const LeadCase& c = GetParam();
  PullStream stream;
  ASSERT_TRUE(stream.Initialise());
  video::VideoRender& video = *stream.video_render();
  video::PlaybackTimeline& timeline = video.timeline();
  timeline.set_codec(video::VideoCodecType::H264);
  timeline.Anchor(100 * video::PlaybackTimeline::kTicksPerSecond, 0);
  PushPictures(timeline, c.seconds, c.bytes);
  // The recording plays (its attempts, without hooks, give up at once and wait).
  ASSERT_TRUE(stream.Start(Recording()));

  std::future<bool> wait = std::async(std::launch::async, [&] { return stream.WaitForLeadRoom(); });
  if (c.read_to_free == 0) {
    ASSERT_EQ(wait.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(wait.get());
    stream.Teardown();
    return;
  }
  EXPECT_TRUE(video::LeadFull(PullStreamSteps::MeasureRecordingLead(stream)));
  // Held while nothing moves (checked once, without any bound on how fast the machine is).
  EXPECT_EQ(wait.wait_for(300ms), std::future_status::timeout);
  for (int i = 0; i < c.read_to_free; ++i) {
    const video::PlaybackTimeline::Pick pick = timeline.Next(std::nullopt, std::nullopt);
    ASSERT_EQ(pick.kind, video::PlaybackTimeline::Pick::kDecode);
    timeline.Done();
  }
  ASSERT_EQ(wait.wait_for(30s), std::future_status::ready) << "the wait did not go on";
  EXPECT_TRUE(wait.get());
  EXPECT_FALSE(video::LeadFull(PullStreamSteps::MeasureRecordingLead(stream)));
  stream.Teardown();
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingLeadTest, ::testing::ValuesIn(kLeadCases),
                         [](const ::testing::TestParamInfo<LeadCase>& info) {
                           return info.param.name;
                         });

TEST(RecordingLead, a_stop_ends_the_wait) {
  PullStream stream;
  ASSERT_TRUE(stream.Initialise());
  video::PlaybackTimeline& timeline = stream.video_render()->timeline();
  timeline.set_codec(video::VideoCodecType::H264);
  PushPictures(timeline, 61, 100);
  ASSERT_TRUE(stream.Start(Recording()));
  std::future<bool> wait = std::async(std::launch::async, [&] { return stream.WaitForLeadRoom(); });
  EXPECT_EQ(wait.wait_for(300ms), std::future_status::timeout);
  stream.set_running(false);
  ASSERT_EQ(wait.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(wait.get());
  stream.Teardown();
}

}  // namespace
}  // namespace quorix::stream
