// A recording end to end: the player fetches the recording of the reference service in windows
// of growing length, back to back, and goes idle at its end; a Play at the end asks for nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "pull_stream_steps.h"
#include "session_harness.h"
#include "stream/pull_stream.h"
#include "video/present/video_render.h"

namespace quorix::integration {
namespace {

using namespace std::chrono_literals;
using player::QuorixPlayerStateBuffering;
using player::QuorixPlayerStateStopped;

// Polls `done` every 20 ms for at most `limit`.
template <typename Done>
bool PollFor(Done done, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

int CountState(const std::vector<int>& states, int state) {
  return static_cast<int>(std::count(states.begin(), states.end(), state));
}

TEST(PlaybackSession, FetchesTheWindowsBackToBackAndStopsAtTheEnd) {
  // The recording is 20.5 s long: a first window of 8 s (duration unknown), then 8 to 21 s (16 s
  // cut at the end); its end is found without a connection.
  LocalSession p({}, "demorecording");
  ASSERT_TRUE(p.ready());
  LocalService& service = p.service();
  ::testing::internal::CaptureStdout();
  p.player().Play();

  const bool fetched = PollFor([&] { return service.accepted_requests() >= 2; }, 60s);
  // Whatever is asked for after the end would show here.
  std::this_thread::sleep_for(1500ms);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fetched) << "accepted " << service.accepted_requests() << " of "
                       << service.connections();
  EXPECT_EQ(service.accepted_requests(), 2u) << "each window is asked for once";
  EXPECT_EQ(service.connections(), 2u) << "the end of the recording needs no connection";
  EXPECT_NE(out.find("seek 8 to 21\n"), std::string::npos) << out;
  EXPECT_LT(FindState(p.log().Snapshot(), QuorixPlayerStateStopped), 0)
      << "Stopped before the recording has played to its end";

  // The whole recording is kept: close to its end without a connection, then played out.
  p.player().Seek(19500);
  ASSERT_TRUE(
      PollFor([&] { return FindState(p.log().Snapshot(), QuorixPlayerStateStopped) >= 0; }, 30s))
      << "no Stopped at the end of the recording";
  std::vector<int> states = States(p.log().Snapshot());
  EXPECT_EQ(states.front(), QuorixPlayerStateBuffering);
  EXPECT_EQ(states.back(), QuorixPlayerStateStopped);
  EXPECT_EQ(CountState(states, QuorixPlayerStateStopped), 1);

  // Play at the end asks for nothing and reports nothing new.
  p.player().Play();
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(service.accepted_requests(), 2u);
  EXPECT_EQ(service.connections(), 2u);
  states = States(p.log().Snapshot());
  EXPECT_EQ(CountState(states, QuorixPlayerStateStopped), 1);
}

TEST(PlaybackSession, DamagedPacketsAreDroppedAndEachWindowIsAskedForOnce) {
  // One packet in 100 of every window fails SRTP authentication, at the same places every time
  // the window is sent: the damage is dropped and counted, and the recording plays to its end.
  service::FaultPlan faults;
  faults.corrupt_every = 100;
  LocalSession p(faults, "demorecording");
  ASSERT_TRUE(p.ready());
  LocalService& service = p.service();
  p.player().Play();
  const bool ended = PollFor(
      [&] {
        return service.accepted_requests() >= 2 &&
               CountState(States(p.log().Snapshot()), QuorixPlayerStateStopped) >= 1;
      },
      60s);
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(ended) << "accepted " << service.accepted_requests() << " of "
                     << service.connections();
  EXPECT_EQ(service.accepted_requests(), 2u) << "each window is asked for once";
  EXPECT_EQ(service.connections(), 2u) << "the end of the recording opens no connection";
  // The windows arrive faster than the once-a-second report: the session's own count shows it.
  ASSERT_NE(p.session(), nullptr);
  EXPECT_GT(stream::PullStreamSteps::DamagedPackets(*p.session(), false) +
                stream::PullStreamSteps::DamagedPackets(*p.session(), true), 0)
      << "the damaged packets are counted";
}

TEST(PlaybackSession, AWindowCutShortIsAskedForAgainAfterAPauseNotAtOnce) {
  // The service closes every connection after 20 frames, so the first window never completes and
  // is asked for again and again. The retries come after the pause of a failed attempt (500 ms);
  // at once, they would be dozens a second.
  service::FaultPlan faults;
  faults.close_after_frames = 20;
  LocalSession p(faults, "demorecording");
  ASSERT_TRUE(p.ready());
  LocalService& service = p.service();
  p.player().Play();
  ASSERT_TRUE(PollFor([&] { return service.accepted_requests() >= 2; }, 30s))
      << "the cut window is asked for again";
  const std::size_t before = service.accepted_requests();
  std::this_thread::sleep_for(3s);
  const std::size_t retries = service.accepted_requests() - before;
  EXPECT_GE(retries, 1u) << "the window is still asked for";
  EXPECT_LE(retries, 7u) << "3 s hold at most 7 retries half a second apart";
}

TEST(PlaybackSession, SeekInsideTheBufferedSoundStaysAndOutsideItRestartsAtTheNewWindow) {
  LocalSession p({}, "demorecording");
  ASSERT_TRUE(p.ready());
  LocalService& service = p.service();
  p.player().Play();
  ASSERT_TRUE(PollFor([&] { return service.accepted_requests() >= 2; }, 60s));
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(service.connections(), 2u);

  // The whole recording is buffered: a seek into it needs no connection.
  p.player().Seek(5000);
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(service.connections(), 2u);

  // Beyond the recording: its last second (20 to 21 s) plays, then the end is reported and
  // nothing more is asked for.
  p.player().Seek(61500);
  EXPECT_TRUE(
      PollFor([&] { return FindState(p.log().Snapshot(), QuorixPlayerStateStopped) >= 0; }, 30s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(service.accepted_requests(), 3u);
  EXPECT_EQ(service.connections(), 3u);

  // Nothing is buffered any more, so an earlier position asks for the windows from 4 s on:
  // 4 to 12 s, then 12 to 21 s, then the end.
  ::testing::internal::CaptureStdout();
  p.player().Seek(4000);
  const bool refetched = PollFor([&] { return service.accepted_requests() >= 5; }, 60s);
  std::this_thread::sleep_for(500ms);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(refetched) << "accepted " << service.accepted_requests() << " of "
                         << service.connections();
  EXPECT_EQ(service.accepted_requests(), 5u);
  EXPECT_EQ(service.connections(), 5u);
  EXPECT_NE(out.find("seek 4 to 12\n"), std::string::npos) << out;
  EXPECT_NE(out.find("seek 12 to 21\n"), std::string::npos) << out;
}

// Pictures sit on the recording's timeline in every window, not only the first: the last frame
// of the 20.5 s recording (25 fps) is at 20.48 s, where the description puts the window's last
// frame. A picture pipeline that runs on into the next window without re-anchoring places every
// frame of the later windows one frame late, which shows here as 20.52 s.
TEST(PlaybackSession, PicturesOfLaterWindowsKeepTheirPlaceOnTheTimeline) {
  LocalSession p({}, "demorecording");
  ASSERT_TRUE(p.ready());
  LocalService& service = p.service();
  ::testing::internal::CaptureStdout();
  p.player().Play();
  video::VideoRender* video = p.session()->video_render();
  ASSERT_NE(video, nullptr);
  double first = 0, last = 0;
  const bool fetched = PollFor(
      [&] {
        return service.accepted_requests() >= 2 && video->RetainedPlaybackRange(&first, &last) &&
               last > 20.0;
      },
      60s);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(fetched) << "accepted " << service.accepted_requests() << " of "
                       << service.connections();
  ASSERT_TRUE(video->RetainedPlaybackRange(&first, &last)) << "no picture is queued";
  EXPECT_EQ(video->window_end(), 20.48 * 90000);
  EXPECT_NEAR(last, 20.48, 1e-9);
}

}  // namespace
}  // namespace quorix::integration
