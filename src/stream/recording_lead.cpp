// PullStream's side of a recording's lead and end: how much the pipelines hold ahead of the play
// position, the waits that hold the download to the lead, and the end of the recording. The lead
// itself (60 s or 64 MiB, the window cap) is decided in video/present/playback_lead.h.
//
// Thread: the network thread. The pipelines set the lead event as the play position moves (a
// picture decoded, a packet played, the sound run out) and when they are reset; teardown sets it
// too. The waits also time out now and then, because a stop (the running flag cleared by Pause,
// Seek or the destructor, with Close) does not set it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "stream/pull_stream.h"
#include "video/decode/media_clock.h"

namespace quorix::stream {

namespace {

constexpr std::uint32_t kLeadWaitMs = 250;
constexpr double kAudioHz = static_cast<double>(video::kAudioClockHz);

}  // namespace

video::LeadState PullStream::MeasureRecordingLead() {
  std::optional<double> position;
  std::optional<double> oldest;
  std::optional<double> newest;
  std::uint64_t held = 0;
  if (audio_) {
    const std::int64_t clock = audio_->playback_clock();
    if (clock != audio::AudioRender::kNoClock) position = static_cast<double>(clock) / kAudioHz;
    std::int64_t play_time = 0;
    if (audio_->NewestPlayTime(&play_time)) newest = static_cast<double>(play_time) / kAudioHz;
    held += audio_->held_bytes();
  }
  if (video_) {
    video::PlaybackTimeline& timeline = video_->timeline();
    constexpr double kTicks = static_cast<double>(video::PlaybackTimeline::kTicksPerSecond);
    std::int64_t ticks = 0;
    // The pictures' own read position counts as the play position once they have moved (they
    // run on by their timestamps where the sound ends).
    if (timeline.read_position() > 0 && timeline.ReadTime(&ticks)) {
      const double seconds = static_cast<double>(ticks) / kTicks;
      position = position ? std::max(*position, seconds) : seconds;
    }
    if (position) timeline.ReleaseBehind(static_cast<std::int64_t>(std::floor(*position * kTicks)));
    std::int64_t first = 0;
    if (timeline.KeptRange(&first, nullptr)) oldest = static_cast<double>(first) / kTicks;
    if (timeline.Newest(&ticks)) {
      const double seconds = static_cast<double>(ticks) / kTicks;
      newest = newest ? std::max(*newest, seconds) : seconds;
    }
    held += timeline.held_bytes();
  }
  return video::MeasureLead(position ? &*position : nullptr, oldest ? &*oldest : nullptr,
                            newest ? &*newest : nullptr, held);
}

bool PullStream::WaitForLeadRoom() {
  for (;;) {
    // A restarting seek empties the pipelines first (the network thread, between attempts).
    if (!ShouldRun() || restart_pending()) return false;
    if (!video::LeadFull(MeasureRecordingLead())) return true;
    lead_event_->Wait(kLeadWaitMs);
  }
}

bool PullStream::WaitToAskForRecording() {
  // A seek while the end plays out may move the window, possibly to the end again.
  while (window_.AtEnd()) {
    if (FinishRecording() || !ShouldRun() || restart_pending()) return false;
  }
  return WaitForLeadRoom();
}

bool PullStream::SelectRecordingWindow() {
  const WindowSelection selection = window_.Select();
  // A new window is about to be judged: the sound's window-complete flag belongs to the last.
  if (selection != WindowSelection::kFirstWindow && audio_) audio_->clear_window_complete();
  if (selection == WindowSelection::kEndOfRecording) {
    set_running(false);
    return false;
  }
  if (selection == WindowSelection::kNextWindow) WriteSeekLine(stdout, window_.Snapshot());
  return true;
}

bool PullStream::FinishRecording() {
  const std::uint64_t generation = window_.generation();
  // Nothing more arrives: what is staged plays, and the pipelines play out to their ends.
  if (video_) {
    video_->FlushStaging();
    video_->timeline().MarkRecordingEnd();
  }
  if (audio_) {
    audio_->FlushStaging();
    audio_->MarkRecordingEnd();
  }
  for (;;) {
    if (!ShouldRun() || restart_pending() || window_.generation() != generation) return false;
    const bool pictures_done = !video_ || !video_->presenting() || video_->timeline().ReadToEnd();
    const bool sound_done = !audio_ || !audio_->started() || audio_->PlaybackDrained();
    if (pictures_done && sound_done) break;
    lead_event_->Wait(kLeadWaitMs);
  }
  ReportState(player::QuorixPlayerStateStopped);
  set_running(false);
  return true;
}

}  // namespace quorix::stream
