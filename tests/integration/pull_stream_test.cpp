// The session object on its own: teardown of a stream that was never initialised, a prompt
// teardown of an idle one, the statistics thread's once-a-second reports with the byte counter
// it takes, the attempt reset, the dropped counts of a live session that has ended, and the
// playback window's protection against a seek.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/stats_record.h"
#include "pull_stream_steps.h"
#include "stream/pull_stream.h"
#include "video/decode/media_frame.h"

namespace quorix::stream {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records the reports the stream hands to on_stats (copied during the call).
struct StatsRecorder {
  struct Report {
    int kind;
    StreamStatsRecord record;
    Clock::time_point at;
  };
  std::mutex mutex;
  std::vector<Report> reports;

  static void OnStats(void* user, StreamStatsRecord* record, int kind) {
    auto* self = static_cast<StatsRecorder*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->reports.push_back({kind, *record, Clock::now()});
  }
  std::vector<Report> Of(int kind) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Report> out;
    for (const Report& r : reports) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }
};

StreamHooks HooksFor(StatsRecorder& recorder) {
  StreamHooks hooks;
  hooks.user = &recorder;
  hooks.on_stats = &StatsRecorder::OnStats;
  return hooks;
}

TEST(PullStreamLifecycle, TeardownCopesWithAStreamThatWasNeverInitialised) {
  PullStream stream;
  stream.Teardown();
  stream.Teardown();
  EXPECT_TRUE(stream.teardown());
  EXPECT_EQ(stream.audio_render(), nullptr);
  EXPECT_EQ(stream.video_render(), nullptr);
}

TEST(PullStreamLifecycle, TeardownOfAnIdleStreamJoinsBothThreadsPromptly) {
  PullStream stream;
  ASSERT_TRUE(stream.Initialise());
  ASSERT_NE(stream.audio_render(), nullptr);
  ASSERT_NE(stream.video_render(), nullptr);
  std::this_thread::sleep_for(50ms);  // both threads are in their waits
  const Clock::time_point start = Clock::now();
  stream.Shutdown();
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(stream.audio_render(), nullptr);
  EXPECT_EQ(stream.video_render(), nullptr);
}

TEST(PullStreamStatistics, PeriodicReportsComeOnlyWhileEstablishedAndTakeTheByteCounter) {
  StatsRecorder recorder;
  PullStream stream;
  ASSERT_TRUE(stream.Initialise());
  stream.InstallHooks(HooksFor(recorder), {}, {});

  // Not established: the statistics thread reports nothing.
  std::this_thread::sleep_for(1300ms);
  EXPECT_TRUE(recorder.Of(kStatsPeriodic).empty());

  stream.AddReceivedBytes(1234);
  PullStreamSteps::SetEstablished(stream, true);
  const Clock::time_point limit = Clock::now() + 20s;
  while (recorder.Of(kStatsPeriodic).size() < 3 && Clock::now() < limit) {
    std::this_thread::sleep_for(20ms);
  }
  stream.Shutdown();
  const auto periodic = recorder.Of(kStatsPeriodic);
  ASSERT_GE(periodic.size(), 3u);
  // The counter is taken whole by one report and is 0 in the following ones; a report may
  // precede the bytes (the thread was mid-cycle), never follow a second time.
  int carrying = 0;
  for (const auto& r : periodic) {
    if (r.record.received_bytes == 1234)
      ++carrying;
    else
      EXPECT_EQ(r.record.received_bytes, 0);
  }
  EXPECT_EQ(carrying, 1);
  for (std::size_t i = 1; i < periodic.size(); ++i) {
    EXPECT_GE(periodic[i].at - periodic[i - 1].at, 900ms) << "report " << i;
  }
}

TEST(PullStreamStatistics, TheAttemptResetZeroesTheRecordAndReportsReset) {
  StatsRecorder recorder;
  PullStream stream;
  ASSERT_TRUE(stream.Initialise());
  stream.InstallHooks(HooksFor(recorder), {}, {});
  PullStreamSteps::UpdateStats(stream, kStatsEstablished, true, [](StreamStatsRecord& record) {
    record.has_video = 1;
    record.video.width = 640;
    record.received_bytes = 99;
  });
  stream.receive_state().set_ready(true, true);
  stream.AddReceivedBytes(500);
  PullStreamSteps::ResetAttempt(stream);
  stream.Shutdown();

  const auto resets = recorder.Of(kStatsReset);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].record.has_video, 0);
  EXPECT_EQ(resets[0].record.video.width, 0);
  EXPECT_EQ(resets[0].record.received_bytes, 0);
  EXPECT_FALSE(stream.receive_state().audio_ready());
  EXPECT_FALSE(stream.receive_state().video_ready());
  // The established report went out before the reset, with the values it was given.
  const auto established = recorder.Of(kStatsEstablished);
  ASSERT_EQ(established.size(), 1u);
  EXPECT_EQ(established[0].record.video.width, 640);
}

// What a description with sound and pictures leaves: the Established report and both media ready.
void EstablishBothMedia(PullStream& stream) {
  PullStreamSteps::UpdateStats(stream, kStatsEstablished, true, [](StreamStatsRecord& record) {
    record.has_audio = 1;
    record.has_video = 1;
  });
  stream.receive_state().set_ready(true, true);
}

TEST(PullStreamStatistics, ALiveSessionKeepsItsDroppedCountsFromTheEndOfReceptionToTheReset) {
  StatsRecorder recorder;
  PullStream stream;
  ASSERT_TRUE(stream.Initialise());
  stream.InstallHooks(HooksFor(recorder), {}, {});
  EstablishBothMedia(stream);
  // A live sound queue that nothing drains drops its oldest packets beyond the bound (7 here);
  // two packets of each medium failed SRTP.
  audio::AudioRender& audio = *stream.audio_render();
  audio.set_mode(kSessionModeLive);
  const std::uint8_t payload[] = {0xF8, 0xFF, 0xFE};
  for (std::uint32_t i = 0; i < audio::LiveQueue::kMaxPackets + 7; ++i) {
    video::MediaFramePtr packet =
        video::CreateMediaFrame(video::MediaFrame::kAudio, payload, sizeof payload);
    ASSERT_NE(packet, nullptr);
    packet->rtp_timestamp = 960 * i;
    audio.PushPacket(std::move(packet));
  }
  ASSERT_EQ(audio.stats().dropped_packets, 7);
  for (int i = 0; i < 2; ++i) {
    stream.CountDamagedPacket(false);
    stream.CountDamagedPacket(true);
  }
  const auto counted = [&] {
    const auto periodic = recorder.Of(kStatsPeriodic);
    return !periodic.empty() && periodic.back().record.audio.dropped_packets == 9;
  };
  PullStreamSteps::SetEstablished(stream, true);
  const Clock::time_point limit = Clock::now() + 20s;
  while (!counted() && Clock::now() < limit) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(counted());

  // The reception ends: the pipelines stop and zero their own counters, and the session waits
  // before its next attempt while the statistics go on. They still say what the session dropped.
  stream.StopLivePipelines();
  EXPECT_EQ(audio.stats().dropped_packets, 0);
  const std::size_t ended_at = recorder.Of(kStatsPeriodic).size();
  while (recorder.Of(kStatsPeriodic).size() < ended_at + 2 && Clock::now() < limit) {
    std::this_thread::sleep_for(20ms);
  }
  const auto periodic = recorder.Of(kStatsPeriodic);
  ASSERT_GE(periodic.size(), ended_at + 2);
  for (std::size_t i = ended_at; i < periodic.size(); ++i) {
    EXPECT_EQ(periodic[i].record.audio.dropped_packets, 9) << "report " << i;
    EXPECT_EQ(periodic[i].record.video.dropped_frames, 2) << "report " << i;
  }

  // The next attempt starts from nothing, and its own drops are counted again.
  PullStreamSteps::ResetAttempt(stream);
  EstablishBothMedia(stream);
  stream.CountDamagedPacket(false);
  const auto recounted = [&] {
    const auto reports = recorder.Of(kStatsPeriodic);
    return !reports.empty() && reports.back().at > recorder.Of(kStatsReset).at(0).at &&
           reports.back().record.audio.dropped_packets == 1;
  };
  while (!recounted() && Clock::now() < limit) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(recounted());
  stream.Shutdown();
  const auto resets = recorder.Of(kStatsReset);
  ASSERT_EQ(resets.size(), 1u);
  EXPECT_EQ(resets[0].record.audio.dropped_packets, 0);
  EXPECT_EQ(resets[0].record.video.dropped_frames, 0);
}

TEST(PullStreamWindow, AnAdvanceFromBeforeASeekIsDiscarded) {
  PullStream stream;
  stream.recording_window().SetDuration(20500);
  stream.recording_window().Restart(0);
  ASSERT_EQ(stream.recording_window().Select(), WindowSelection::kNextWindow);  // 0 to 8 s
  const std::uint64_t generation = stream.recording_window().generation();
  EXPECT_TRUE(stream.recording_window().Advance(generation));
  EXPECT_EQ(stream.recording_window().Snapshot().start_s, 8);
  EXPECT_EQ(stream.recording_window().Snapshot().exponent, 2);

  const std::uint64_t before_seek = stream.recording_window().generation();
  stream.recording_window().Restart(15);
  EXPECT_FALSE(stream.recording_window().Advance(before_seek));
  const PlaybackWindow window = stream.recording_window().Snapshot();
  EXPECT_EQ(window.start_s, 15);
  EXPECT_EQ(window.exponent, 1);
  EXPECT_EQ(window.end_s, 0);
}

}  // namespace
}  // namespace quorix::stream
