// A live stream end to end: the player, through its public interface and a listener, against
// the reference service on loopback. What an application sees: the states, the statistics with
// their codec names, sizes and frame rate, the reconnection after the service ends a session,
// the silent retries of a refused request, a live Pause and Play, and a prompt, silent teardown.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <thread>

#include "session_harness.h"
#include "stream/pull_stream.h"

namespace quorix::integration {
namespace {

using namespace std::chrono_literals;
using player::QuorixPlayerStateBuffering;
using player::QuorixPlayerStatePlaying;
using player::QuorixPlayerStateStopped;

// Bounds for things that happen within a second or two on an idle machine.
constexpr auto kEventLimit = 30s;

double PullStreamRetryWaitMs() { return stream::PullStream::kRetryWaitMs; }
double PullStreamMaxRetryWaitMs() { return stream::PullStream::kMaxRetryWaitMs; }

bool HasPlaying(const std::vector<Event>& events) {
  return FindState(events, QuorixPlayerStatePlaying) >= 0;
}

bool HasStopped(const std::vector<Event>& events) {
  return FindState(events, QuorixPlayerStateStopped) >= 0;
}

// Waits until the player plays and has sent `reports` periodic reports with a decoded size and
// at least one with the drawn area.
bool WaitForDecodedVideo(LocalSession& p, int reports) {
  return p.log().WaitFor(
      [reports](const std::vector<Event>& events) {
        return HasPlaying(events) && CountIf(events, &IsDecodedVideoReport) >= reports &&
               CountIf(events, &IsDrawnVideoReport) >= 1;
      },
      kEventLimit);
}

TEST(LiveSession, PlaysAndReportsWhatItReceives) {
  LocalSession p;
  ASSERT_TRUE(p.ready());
  p.player().Play();

  ASSERT_TRUE(WaitForDecodedVideo(p, 4));
  const std::vector<Event> events = p.log().Snapshot();

  // The decoded clip's size, and the letterboxed area of the 2x window.
  ExpectAFirstAttemptThatPlays(events,
                               {176, 144, TestPlayer::kWindowWidth, TestPlayer::kWindowHeight});
}

TEST(LiveSession, ServiceClosingTheConnectionGivesStoppedThenBufferingAfterTheRetryWait) {
  service::FaultPlan faults;
  faults.close_after_frames = 100;  // about a second of media
  LocalSession p(faults);
  ASSERT_TRUE(p.ready());
  p.player().Play();

  ASSERT_TRUE(p.log().WaitFor(&StoppedThenBuffering, kEventLimit));
  ExpectARetryAfterTheWait(p.log().Snapshot());
}

TEST(LiveSession, AnAv1StreamWithoutAnAv1DecoderPlaysItsSound) {
  // The software decoder takes H.264 only: the AV1 pictures arrive (the sequence header reaches
  // the pipeline, the frames are counted as received) but are not decoded; the sound plays.
  LocalSession p({}, nullptr, /*av1=*/true);
  ASSERT_TRUE(p.ready());
  p.player().Play();
  ASSERT_TRUE(p.log().WaitFor(
      [](const std::vector<Event>& events) {
        int reports = 0;
        for (const Event& e : events) reports += (e.kind == Event::kStats && e.received_bytes > 0);
        return FindState(events, QuorixPlayerStatePlaying) >= 0 && reports >= 2;
      },
      kEventLimit));
  const std::vector<Event> events = p.log().Snapshot();
  bool named = false;
  for (const Event& e : events) {
    if (const StreamFigures* v = VideoOf(e)) {
      named = true;
      EXPECT_EQ(v->codec, "AV1");
      EXPECT_EQ(v->width, 0) << "nothing can decode AV1 here";
    }
    if (const StreamFigures* a = AudioOf(e)) {
      EXPECT_EQ(a->codec, "Opus");
    }
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(States(events).front(), QuorixPlayerStateBuffering);
  EXPECT_EQ(CountIf(events, &IsError), 0);
}

// Frames the receiver must not take end the reception; the session then starts over. A session
// that played raises no error; one that never could tells the application why, once.
struct BadFrameCase {
  const char* name;
  void (*plan)(service::FaultPlan&);
  int error;  // the one error event expected, 0 for none
};

void PrintTo(const BadFrameCase& c, std::ostream* out) { *out << c.name; }

class LiveSessionBadFrames : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(LiveSessionBadFrames, EndReceptionAndTheSessionStartsOver) {
  service::FaultPlan faults;
  GetParam().plan(faults);
  LocalSession p(faults);
  ASSERT_TRUE(p.ready());
  p.player().Play();
  ASSERT_TRUE(p.log().WaitFor(&StoppedThenBuffering, kEventLimit));
  const std::vector<Event> events = p.log().Snapshot();
  EXPECT_EQ(States(events).front(), QuorixPlayerStateBuffering);
  std::vector<int> errors;
  for (const Event& e : events) {
    if (IsError(e)) errors.push_back(e.error_code);
  }
  EXPECT_EQ(errors, GetParam().error ? std::vector<int>{GetParam().error} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LiveSessionBadFrames,
    ::testing::Values(
        BadFrameCase{"channel_2", [](service::FaultPlan& f) { f.bad_channel_after = 60; }, 0},
        BadFrameCase{"length_8193", [](service::FaultPlan& f) { f.oversize_frame_after = 60; }, 0},
        BadFrameCase{"every_packet_refused_by_srtp",
                     [](service::FaultPlan& f) { f.corrupt_every = 1; },
                     player::QuorixPlayerErrorMediaUnreadable},
        BadFrameCase{"silent_peer", [](service::FaultPlan& f) { f.stall_after_frames = 60; }, 0}),
    [](const ::testing::TestParamInfo<BadFrameCase>& info) {
      return std::string(info.param.name);
    });

// Faults of one connection (the service serves the next request cleanly): whatever the first
// session met, the player ends up playing with pictures again by itself.
struct RecoveryCase {
  const char* name;
  void (*plan)(service::FaultPlan&);
};

void PrintTo(const RecoveryCase& c, std::ostream* out) { *out << c.name; }

class LiveSessionRecovers : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(LiveSessionRecovers, PlayingWithPicturesAgain) {
  service::FaultPlan faults;
  GetParam().plan(faults);
  faults.fault_requests = 1;
  LocalSession p(faults);
  ASSERT_TRUE(p.ready());
  p.player().Play();
  // The last attempt plays and draws: bounded by the no-media limit (4 s), the silent-peer limit
  // (2 s) and a retry wait, with room for a loaded machine.
  ASSERT_TRUE(p.log().WaitFor(
      [](const std::vector<Event>& events) {
        std::size_t last_reset = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
          if (IsReset(events[i])) last_reset = i;
        }
        return FindState(events, QuorixPlayerStatePlaying, last_reset) >= 0 &&
               CountIf(events, &IsDrawnVideoReport, last_reset) >= 2;
      },
      kEventLimit))
      << "connections " << p.service().connections();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LiveSessionRecovers,
    ::testing::Values(RecoveryCase{"flipped_name_line",
                                   [](service::FaultPlan& f) {
                                     f.flip_line = "s=";
                                     f.flip_offset = 0;  // "r=...": a line of no known form
                                   }},
                      RecoveryCase{"flipped_video_line",
                                   [](service::FaultPlan& f) {
                                     f.flip_line = "m=video";
                                     f.flip_offset = 2;
                                   }},
                      RecoveryCase{"replies_without_media",
                                   [](service::FaultPlan& f) { f.replies_without_media = true; }},
                      RecoveryCase{"replies_then_silence",
                                   [](service::FaultPlan& f) { f.stall_after_frames = 0; }},
                      RecoveryCase{"announced_video_never_arrives",
                                   [](service::FaultPlan& f) { f.withhold_video = true; }},
                      RecoveryCase{"description_not_json",
                                   [](service::FaultPlan& f) { f.non_json_description = true; }},
                      RecoveryCase{"refused_credentials",
                                   [](service::FaultPlan& f) { f.fail_authentication = true; }}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) {
      return std::string(info.param.name);
    });

TEST(LiveSession, DamagedPacketsAreDroppedAndCountedWhileTheSessionPlaysOn) {
  // One packet in 50 fails SRTP authentication: the video and the sound both lose packets, and
  // the one connection keeps playing.
  service::FaultPlan faults;
  faults.corrupt_every = 50;
  LocalSession p(faults);
  ASSERT_TRUE(p.ready());
  p.player().Play();

  const auto dropped_both = [](const std::vector<Event>& events) {
    bool audio = false, video = false;
    for (const Event& e : events) {
      if (const StreamFigures* a = AudioOf(e)) audio = audio || a->dropped > 0;
      if (const StreamFigures* v = VideoOf(e)) video = video || v->dropped > 0;
    }
    return audio && video && CountIf(events, &IsDrawnVideoReport) >= 3;
  };
  ASSERT_TRUE(p.log().WaitFor(dropped_both, kEventLimit));
  const std::vector<Event> events = p.log().Snapshot();
  EXPECT_TRUE(HasPlaying(events));
  EXPECT_FALSE(HasStopped(events)) << "a damaged packet ended the session";
  EXPECT_EQ(CountIf(events, &IsReset), 1);
  EXPECT_EQ(p.service().connections(), 0u) << "a connection ended";
}

// Failures an application must hear about: each reaches OnError once while it lasts, with the
// service's code and message where the service named it, and the attempts space out.
struct FailureCase {
  const char* name;
  void (*plan)(service::FaultPlan&);
  int code;
  const char* message;  // the service's, or a part of ours
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class LiveSessionFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LiveSessionFailures, ReachTheListenerOnceAndTheAttemptsBackOff) {
  service::FaultPlan faults;
  GetParam().plan(faults);
  LocalSession p(faults);
  ASSERT_TRUE(p.ready());
  p.player().Play();

  // Attempts at 0, 0.5, 1.5 and 3.5 s (0.5 s doubling).
  ASSERT_TRUE(p.log().WaitFor(
      [](const std::vector<Event>& events) { return CountIf(events, &IsReset) >= 4; },
      kEventLimit));
  const std::vector<Event> events = p.log().Snapshot();
  std::vector<Clock::time_point> attempts;
  std::vector<Event> errors;
  EXPECT_EQ(FindState(events, QuorixPlayerStatePlaying), -1) << "nothing plays";
  for (const Event& e : events) {
    if (IsError(e)) errors.push_back(e);
    if (IsReset(e)) attempts.push_back(e.at);
  }
  ASSERT_EQ(errors.size(), 1u) << "one event while the failure lasts";
  EXPECT_EQ(errors[0].error_code, GetParam().code);
  EXPECT_NE(errors[0].error_message.find(GetParam().message), std::string::npos)
      << errors[0].error_message;
  double wait = PullStreamRetryWaitMs();
  for (std::size_t i = 1; i < attempts.size(); ++i) {
    EXPECT_GE(Milliseconds(attempts[i] - attempts[i - 1]), wait * 0.9) << "attempt " << i;
    wait = std::min(wait * 2, PullStreamMaxRetryWaitMs());
  }
  // The service's log counts the same attempts (the last may still be open).
  EXPECT_GE(p.service().connections() + 1, attempts.size());
  EXPECT_LE(p.service().connections(), attempts.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LiveSessionFailures,
    ::testing::Values(FailureCase{"refused_credentials",
                                  [](service::FaultPlan& f) { f.fail_authentication = true; }, 401,
                                  "authentication refused (fault)"},
                      FailureCase{"error_reply",
                                  [](service::FaultPlan& f) { f.error_reply = true; }, 500,
                                  "service unavailable (fault)"},
                      FailureCase{"description_without_a_usable_stream",
                                  [](service::FaultPlan& f) {
                                    f.flip_line = "m=video";
                                    f.flip_offset = 2;  // m=wideo: a media this player cannot take
                                  },
                                  player::QuorixPlayerErrorBadDescription, "no stream"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(LiveSession, PauseEndsReceptionAtOnceAndPlayStartsANewRequest) {
  LocalSession p;
  ASSERT_TRUE(p.ready());
  p.player().Play();
  ASSERT_TRUE(p.log().WaitFor(&HasPlaying, kEventLimit));

  const Clock::time_point paused_at = Clock::now();
  p.player().Pause();
  ASSERT_TRUE(p.log().WaitFor(&HasStopped, kEventLimit));
  std::vector<Event> events = p.log().Snapshot();
  const int stopped = FindState(events, QuorixPlayerStateStopped);
  // Closing the connection ends the blocked receive within a wait step, not a receive limit.
  EXPECT_LT(Milliseconds(events[static_cast<std::size_t>(stopped)].at - paused_at), 1500.0);

  // No attempt follows while paused: no Reset report, no state.
  std::this_thread::sleep_for(1500ms);
  events = p.log().Snapshot();
  const std::size_t after_stop = static_cast<std::size_t>(stopped) + 1;
  EXPECT_EQ(CountIf(events, &IsReset, after_stop), 0);
  EXPECT_EQ(FindState(events, QuorixPlayerStateBuffering, after_stop), -1);

  const std::size_t before_play = events.size();
  p.player().Play();
  ASSERT_TRUE(p.log().WaitFor(
      [before_play](const std::vector<Event>& all) {
        return FindState(all, QuorixPlayerStateBuffering, before_play) >= 0;
      },
      kEventLimit));
  events = p.log().Snapshot();
  EXPECT_GE(CountIf(events, &IsReset, before_play), 1) << "Play made a new request";
}

// Pause and Play from the application's thread while the network thread is still setting the
// session up (it reports Buffering before it opens the decoder and starts both pipelines): the
// second Play must not write into anything that setup reads. ThreadSanitizer reports a data race
// here when it does; the player must also come back to Playing.
TEST(LiveSession, PauseAndPlayWhileTheSessionIsBeingSetUpPlaysAgain) {
  LocalSession p;
  ASSERT_TRUE(p.ready());
  p.player().Play();
  ASSERT_TRUE(p.log().WaitFor(
      [](const std::vector<Event>& events) {
        return FindState(events, QuorixPlayerStateBuffering) >= 0;
      },
      kEventLimit));
  p.player().Pause();
  p.player().Play();

  // The paused session ends; the new one plays.
  ASSERT_TRUE(p.log().WaitFor(
      [](const std::vector<Event>& events) {
        const int stopped = FindState(events, QuorixPlayerStateStopped);
        return stopped >= 0 &&
               FindState(events, QuorixPlayerStatePlaying, static_cast<std::size_t>(stopped)) >= 0;
      },
      kEventLimit));
  const std::vector<Event> events = p.log().Snapshot();
  const int stopped = FindState(events, QuorixPlayerStateStopped);
  EXPECT_GE(CountIf(events, &IsReset, static_cast<std::size_t>(stopped)), 1)
      << "Play after the Pause made a new request";
  EXPECT_EQ(CountIf(events, &IsError), 0);
}

TEST(LiveSession, TeardownWhileIdleIsPromptAndSilent) {
  LocalSession p;
  ASSERT_TRUE(p.ready());
  const Clock::duration took = p.Destroy();
  EXPECT_LT(Milliseconds(took), 3000.0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(p.log().size(), 0u) << "an idle player raises nothing";
  EXPECT_EQ(p.service().connections(), 0u) << "nothing connects before Play";
}

TEST(LiveSession, TeardownWhileReceivingIsPromptAndNoEventFollows) {
  LocalSession p;
  ASSERT_TRUE(p.ready());
  p.player().Play();
  ASSERT_TRUE(WaitForDecodedVideo(p, 1));
  const Clock::duration took = p.Destroy();
  EXPECT_LT(Milliseconds(took), 5000.0);
  const std::size_t at_return = p.log().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(p.log().size(), at_return) << "an event arrived after the player was destroyed";
}

}  // namespace
}  // namespace quorix::integration
