#include "stream/pull_stream.h"

#include <quorix/player/player.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "stream/media_reception.h"
#include "video/decode/media_clock.h"

namespace quorix::stream {

namespace {

// Rotations that turn the picture on its side, degrees.
bool IsQuarterTurn(std::int32_t rotation) { return rotation == 90 || rotation == 270; }

}  // namespace

PullStream::PullStream() : attempt_(std::make_unique<SessionAttempt>()) {}

PullStream::~PullStream() {
  Teardown();
  teardown_.store(true, std::memory_order_release);
}

bool PullStream::Initialise(std::unique_ptr<audio::AudioOutput> audio_output,
                            std::unique_ptr<video::VideoSurface> video_surface) {
  audio_ = std::make_unique<audio::AudioRender>();
  audio_->SetFormat(2, static_cast<std::int32_t>(video::kAudioClockHz), 16);
  if (!audio_->Create(std::move(audio_output))) return false;

  video_ = std::make_unique<video::VideoRender>();
  if (!video_->Create(std::move(video_surface))) return false;
  audio_time_ = std::make_unique<AudioPlaybackTime>(audio_.get());
  video_->set_playback_time_source(audio_time_.get());

  statistics_event_ = platform::Event::Create();
  network_event_ = platform::Event::Create();
  lead_event_ = platform::Event::Create();
  if (!statistics_event_ || !network_event_ || !lead_event_) return false;
  video_->timeline().set_progress_event(lead_event_.get());
  audio_->set_progress_event(lead_event_.get());

  statistics_thread_ =
      platform::Thread::Start([this] { StatisticsThread(); }, platform::ThreadPriority::Normal,
                              platform::kLibraryThreadStackBytes);
  if (!statistics_thread_) return false;
  network_thread_ =
      platform::Thread::Start([this] { NetworkThread(); }, platform::ThreadPriority::Highest,
                              platform::kLibraryThreadStackBytes);
  return network_thread_ != nullptr;
}

void PullStream::Teardown() {
  if (teardown_done_) return;
  teardown_done_ = true;
  teardown_.store(true, std::memory_order_release);
  Close();

  if (statistics_thread_) {
    if (statistics_event_) statistics_event_->Set();
    statistics_thread_->Join();
    statistics_thread_.reset();
  }
  if (network_thread_) {
    if (network_event_) network_event_->Set();
    if (lead_event_) lead_event_->Set();
    network_thread_->Join();
    network_thread_.reset();
  }
  // Released only after both threads ended: the network thread wakes the statistics thread
  // (set_established) until its last step.
  if (statistics_event_) {
    statistics_event_->Set();
    statistics_event_.reset();
  }
  if (network_event_) {
    network_event_->Set();
    network_event_.reset();
  }

  // The presentation thread reads the audio clock: it ends before the audio pipeline goes.
  if (video_) video_->Stop();
  if (audio_) {
    audio_->Stop();
    audio_->Destroy();
    audio_.reset();
  }
  receive_.audio.srtp.Release();
  if (video_) {
    video_->Stop();
    video_->Destroy();
    video_.reset();
  }
  receive_.video.srtp.Release();
}

bool PullStream::AudioPlaybackTime::CurrentPlaybackSeconds(double* seconds) {
  const std::int64_t clock = audio_->playback_clock();  // kAudioClockHz samples
  if (clock == audio::AudioRender::kNoClock) return false;
  // Sound that ran out (it ends before the pictures) is no clock: the pictures go on by their
  // own timestamps.
  if (audio_->starved() && !audio_->paused()) return false;
  *seconds = static_cast<double>(clock) / static_cast<double>(video::kAudioClockHz);
  return true;
}

bool PullStream::AudioPlaybackTime::HoldPictures() { return audio_->paused(); }

void PullStream::InstallHooks(const StreamHooks& stream, const AudioRenderHooks& audio,
                              const VideoRenderHooks& video) {
  hooks_ = stream;
  if (audio_) audio_->SetHooks(audio);
  if (video_) video_->set_hooks(video);
}

void PullStream::set_running(bool running) {
  if (!running) stops_.fetch_add(1, std::memory_order_acq_rel);
  if (running_.exchange(running, std::memory_order_acq_rel) == running) return;
  if (network_event_) network_event_->Set();
  if (statistics_event_) statistics_event_->Set();
}

void PullStream::set_established(bool established) {
  const bool was = established_.exchange(established, std::memory_order_acq_rel);
  // Without the running flag the statistics thread runs only while established: it starts its
  // period on the one change and goes to sleep at once on the other.
  if (established != was && statistics_event_ && !running()) statistics_event_->Set();
}

void PullStream::set_seeking(bool seeking) {
  seeking_.store(seeking, std::memory_order_release);
  if (!seeking && network_event_) network_event_->Set();
}

void PullStream::Shutdown() {
  set_running(false);
  Close();
  Teardown();
}

// ---- control ----

bool PullStream::Start(const SessionSettings& settings) {
  set_mode(settings.mode);
  const bool playback = settings.mode == kSessionModePlayback;
  if (!playback && settings.player_was_playing) return false;
  {
    std::lock_guard<platform::Mutex> guard(control_mutex_);
    const bool keep_decoder = !settings.choose_decoder && decoder_published_;
    const video::DecoderSelection kept = published_.decoder;
    published_ = settings;
    if (keep_decoder) {
      published_.choose_decoder = true;
      published_.decoder = kept;
    }
    decoder_published_ = published_.choose_decoder;
    if (playback) {
      pause_wanted_ = false;
      // During a restarting seek the network thread unpauses once it has emptied the pipelines.
      if (audio_ && !restart_pending_.load(std::memory_order_acquire)) {
        audio_->set_paused(false);
        audio_->set_first_packet();
      }
    }
    settings_new_.store(true, std::memory_order_release);
  }
  set_running(true);
  return true;
}

bool PullStream::Pause() {
  if (mode() != kSessionModePlayback) {
    set_running(false);
    Close();
    return true;
  }
  std::lock_guard<platform::Mutex> guard(control_mutex_);
  pause_wanted_ = true;
  if (audio_) audio_->set_paused(true);
  return false;
}

bool PullStream::Seek(long long position_ms) {
  if (!audio_ || mode() != kSessionModePlayback) return false;
  // While an earlier restart waits for its reset, the queued sound is about to go: a seek into
  // it would be lost, so it restarts too.
  if (!restart_pending() && audio_->SeekWithinQueue(static_cast<float>(position_ms) / 1000.0f)) {
    return false;
  }
  set_seeking(true);
  set_running(false);
  Close();
  {
    std::lock_guard<platform::Mutex> guard(control_mutex_);
    audio_->set_paused(true);
    restart_pending_.store(true, std::memory_order_release);
  }
  // A position before the recording's start asks for its first second.
  window_.Restart(position_ms > 0 ? position_ms / 1000 : 0);
  set_seeking(false);
  return true;
}

void PullStream::ApplyNewSettings() {
  if (!settings_new_.load(std::memory_order_acquire)) return;
  SessionSettings settings;
  bool choose_decoder = false;
  {
    std::lock_guard<platform::Mutex> guard(control_mutex_);
    settings = published_;
    choose_decoder = decoder_published_;
    decoder_published_ = false;
    settings_new_.store(false, std::memory_order_relaxed);
  }
  if (audio_) audio_->set_buffer_time(settings.buffer_time_s);
  if (video_) {
    video_->set_buffer_time(settings.buffer_time_s);
    video_->set_window(settings.window);
    if (choose_decoder) video_->SelectDecoder(settings.decoder);
  }
}

void PullStream::ApplyPendingControl() {
  if (restart_pending() && audio_) {
    audio_->ResetPlayback();
    if (video_) video_->ResetPlayback();
    std::lock_guard<platform::Mutex> guard(control_mutex_);
    audio_->set_paused(pause_wanted_);
    audio_->set_first_packet();
    restart_pending_.store(false, std::memory_order_release);
  }
  ApplyNewSettings();
}

bool PullStream::SetOutputVolume(unsigned short volume) {
  if (!audio_ || audio_->output() == nullptr) return false;
  audio_->output()->SetVolume(volume);
  return true;
}

bool PullStream::GetOutputVolume(unsigned short* volume) const {
  if (!audio_ || audio_->output() == nullptr || volume == nullptr) return false;
  *volume = audio_->output()->volume();
  return true;
}

bool PullStream::SetOutputMuted(bool muted) {
  if (!audio_ || audio_->output() == nullptr) return false;
  if (muted) {
    audio_->output()->Mute();
  } else {
    audio_->output()->Unmute();
  }
  return true;
}

bool PullStream::SetBackgroundColor(int argb) {
  if (!video_ || video_->surface() == nullptr) return false;
  video_->surface()->set_background_colour(static_cast<std::uint32_t>(argb));
  return true;
}

bool PullStream::GetBackgroundColor(int* argb) const {
  if (!video_ || video_->surface() == nullptr || argb == nullptr) return false;
  *argb = static_cast<int>(video_->surface()->background_colour());
  return true;
}

// ---- network thread ----

void PullStream::ResetAttempt() {
  bytes_received_.store(0, std::memory_order_relaxed);
  if (mode() != kSessionModePlayback) {
    damaged_audio_packets_.store(0, std::memory_order_relaxed);
    damaged_video_packets_.store(0, std::memory_order_relaxed);
  }
  receive_.set_ready(false, false);
  if (video_) video_->ResetSessionDescription();
  UpdateStats(kStatsReset, true, [this](StreamStatsRecord& record) {
    record = StreamStatsRecord{};
    session_counts_final_.store(false, std::memory_order_relaxed);
  });
}

void PullStream::StopLivePipelines() {
  const bool audio_is_ready = receive_.audio_ready();
  const bool video_is_ready = receive_.video_ready();
  const DroppedCounts counts = ReadDroppedCounts();
  UpdateStats(kStatsPeriodic, false, [&](StreamStatsRecord& record) {
    if (record.has_audio && audio_is_ready) record.audio.dropped_packets = counts.audio_packets;
    if (record.has_video && video_is_ready) record.video.dropped_frames = counts.video_frames;
    session_counts_final_.store(true, std::memory_order_relaxed);
  });
  if (audio_ && audio_is_ready) audio_->Stop();
  if (video_ && video_is_ready) video_->Stop();
}

bool PullStream::TakeRequestTexts(RequestTexts* texts) const {
  return hooks_.take_request_texts != nullptr && hooks_.take_request_texts(hooks_.user, texts);
}

void PullStream::ReportState(player::QuorixPlayerState state) {
  if (hooks_.on_state != nullptr) hooks_.on_state(hooks_.user, state);
}

void PullStream::NetworkWait(std::uint32_t milliseconds) {
  if (!network_event_) return;
  if (milliseconds == platform::kWaitInfinite) {
    network_event_->Wait(milliseconds);
    return;
  }
  // A timed wait (between attempts) runs its full time unless the player's state changed: a
  // signal left from a Play that came before this thread first waited must not cut it short.
  const double deadline = platform::MonotonicSeconds() + milliseconds / 1000.0;
  for (;;) {
    const double left_ms = (deadline - platform::MonotonicSeconds()) * 1000.0;
    if (left_ms <= 0.0) return;
    if (!network_event_->Wait(static_cast<std::uint32_t>(std::ceil(left_ms)))) return;
    if (teardown() || !running() || seeking()) return;
  }
}

std::uint32_t PullStream::NextRetryWait() {
  const std::uint32_t wait = retry_wait_ms_;
  retry_wait_ms_ = std::min(retry_wait_ms_ * 2, kMaxRetryWaitMs);
  return wait;
}

void PullStream::ReportFailure(const SessionFailure& failure) {
  if (failure.code == 0 || failure == reported_failure_) return;
  reported_failure_ = failure;
  if (hooks_.on_error != nullptr) {
    hooks_.on_error(hooks_.user, failure.code, failure.message.data());
  }
}

std::uint32_t PullStream::AfterReception(bool played, ReceptionEnd end, bool window_done) {
  if (played) {
    // A session that played ends the failure the application last heard of, and the back-off.
    reported_failure_ = SessionFailure{};
    retry_wait_ms_ = kRetryWaitMs;
    // A recording is fetched back to back; a window that ended before it was complete is asked
    // for again after the pause, so a service that keeps cutting it short is not hammered.
    if (mode() == kSessionModePlayback && window_done) return 0;
    return kRetryWaitMs;
  }
  // A Pause, Seek or teardown ended it: the loop goes idle (or ends) at once.
  if (!ShouldRun()) return 0;
  SessionFailure failure;
  if (end == ReceptionEnd::kUnprotectFailed) {
    failure.Set(player::QuorixPlayerErrorMediaUnreadable,
                "a run of media packets failed authentication");
  } else if (end == ReceptionEnd::kNoMedia) {
    failure.Set(player::QuorixPlayerErrorNoMedia,
                "no picture or sound within 4 s of the description");
  } else {
    failure.Set(player::QuorixPlayerErrorNoMedia, "the session ended before any picture or sound");
  }
  ReportFailure(failure);
  return NextRetryWait();
}

void PullStream::NetworkThread() {
  platform::SetCurrentThreadName("qx-network");
  while (!teardown()) {
    if (!running() || seeking()) {
      // An idle session holds no reception buffers. Play, the end of a seek and teardown set
      // the event.
      reception_buffers_.reset();
      NetworkWait(platform::kWaitInfinite);
      continue;
    }
    if (!established()) {
      // A wake-up from before this attempt (the Play that started it) is spent: only a change of
      // the flags from now on may cut the waits after it short.
      if (network_event_) network_event_->Reset();
      session_stops_ = stops_.load(std::memory_order_acquire);
      ApplyPendingControl();
      // The window Play handed over is the surface's now: the presentation thread makes the
      // surface's device while this thread connects, so the first picture does not wait for it.
      if (video_) video_->PrepareSurface();
      ResetAttempt();
      const AttemptResult result = attempt_->Run(*this);
      if (result != AttemptResult::kDescribed) {
        Close();
        // A stop (even one already followed by a Play), the end of a recording (which clears
        // the running flag), or a restarting seek that ended the attempt before it connected (the
        // next attempt empties the pipelines and asks for the new window at once) is no failure
        // and waits for nothing.
        if (!ShouldRun() || seeking() || StoppedSinceAttempt() || restart_pending()) continue;
        ReportFailure(attempt_->failure());
        NetworkWait(NextRetryWait());
        continue;
      }
    }
    bool window_done = false;
    bool played = false;
    bool superseded = false;
    ReceptionEnd end = ReceptionEnd::kStopped;
    if (established() && restart_pending()) {
      // A seek restarted the recording while this attempt ran: its media must not reach the
      // pipelines before they are emptied; the next attempt asks for the new window.
      window_done = true;
      superseded = true;
    } else if (established()) {
      const std::uint64_t generation = window_.generation();
      // Made at the first reception after Play (again after a failed allocation), kept for the
      // next ones.
      if (!reception_buffers_ || !reception_buffers_->ok()) reception_buffers_.emplace();
      MediaReception reception(*this, *reception_buffers_);
      end = reception.Run();
      played = reception.media_arrived();
      window_done = reception.advanced_window() || reception.window_superseded();
      // A recording window cut short the same way twice is passed, not asked for forever. The
      // pause after the reception still comes first.
      if (!window_done && end != ReceptionEnd::kStopped && mode() == kSessionModePlayback) {
        window_.NoteIncomplete(generation, static_cast<int>(end),
                               reception.audio_seconds_received());
      }
    }
    Close();
    // The mode may have changed with the description.
    const std::uint32_t wait =
        superseded || StoppedSinceAttempt() ? 0 : AfterReception(played, end, window_done);
    if (wait > 0) NetworkWait(wait);
    set_established(false);
  }
  reception_buffers_.reset();
  Close();
}

// ---- statistics thread ----

void PullStream::StatisticsThread() {
  platform::SetCurrentThreadName("qx-statistics");
  if (!statistics_event_) return;
  while (!teardown()) {
    if (!running() && !established()) {
      // Nothing to report until Play (or an established session, or teardown) sets the event.
      statistics_event_->Wait(platform::kWaitInfinite);
      continue;
    }
    // A change of the running flag sets the event and so starts the period again from there.
    if (statistics_event_->Wait(kStatisticsPeriodMs)) continue;
    if (teardown()) break;
    StatisticsCycle();
  }
}

namespace {

// Replaces whatever note follows the codec's name in `field` ("H.264" or "AV1", which hold no
// " (") by `note`, or removes it when the note is empty. Always zero-terminated.
void AnnotateCodecName(char* field, std::size_t capacity, const char* note) {
  field[capacity - 1] = '\0';
  if (char* old_note = std::strstr(field, " (")) *old_note = '\0';
  if (note[0] == '\0') return;
  const std::size_t length = std::strlen(field);
  std::snprintf(field + length, capacity - length, " (%s)", note);
}

}  // namespace

PullStream::DroppedCounts PullStream::ReadDroppedCounts() const {
  // Packets refused by SRTP never reached a pipeline; they count with what the pipelines dropped.
  DroppedCounts counts;
  if (video_) {
    counts.video_frames = static_cast<std::int64_t>(video_->Statistics().dropped_frames);
  }
  counts.video_frames += damaged_video_packets_.load(std::memory_order_relaxed);
  counts.audio_packets = (audio_ ? audio_->stats().dropped_packets : 0) +
                         damaged_audio_packets_.load(std::memory_order_relaxed);
  return counts;
}

void PullStream::StatisticsCycle() {
  const std::int64_t bytes = bytes_received_.exchange(0, std::memory_order_relaxed);
  if (!video_ && !audio_) return;
  const bool video_is_ready = receive_.video_ready();
  const bool audio_is_ready = receive_.audio_ready();

  float position = 0;
  float buffered = 0;
  if (video_ && video_is_ready) {
    const video::VideoStatsSnapshot now = video_->Statistics();
    position = now.position;
    buffered = now.latency;
  } else if (audio_) {
    const audio::AudioRenderStats sound = audio_->stats();
    position = sound.position;
    buffered = sound.latency;
  } else {
    return;
  }

  std::int32_t width = 0, height = 0, render_width = 0, render_height = 0;
  std::uint32_t frames = 0;
  if (video_) {
    // The statistics thread alone takes the frame counter: the frame rate of this cycle.
    const video::VideoStatsSnapshot picture = video_->TakeStatistics();
    width = picture.width;
    height = picture.height;
    render_width = picture.display_width;
    render_height = picture.display_height;
    frames = picture.frames;
    if (picture.orientation.sides_follow_rotation == 1 &&
        IsQuarterTurn(picture.orientation.rotation)) {
      std::swap(width, height);
    }
  }
  const DroppedCounts dropped = ReadDroppedCounts();
  // What the decoder front has to say (a fallback to software, a refused format) follows the
  // codec's name in parentheses, e.g. "AV1 (DAV1D_AV1 after NVDEC_AV1 failed)".
  char note[sizeof(StreamStatsRecord{}.video.codec_name)] = {};
  if (video_) video_->decoder().FormatNote(note, sizeof note);

  UpdateStats(kStatsPeriodic, established(), [&](StreamStatsRecord& record) {
    record.media_time = std::floor(position);
    record.received_bytes = bytes;
    record.buffered_time = buffered * 1000.0f;
    // Once a live reception has ended its pipelines are stopped and their counters zeroed: the
    // record keeps the session's final counts until the attempt reset.
    const bool counts_final = session_counts_final_.load(std::memory_order_relaxed);
    if (record.has_audio && audio_is_ready && !counts_final) {
      record.audio.dropped_packets = dropped.audio_packets;
    }
    if (record.has_video) {
      record.video.width = width;
      record.video.height = height;
      record.video.render_width = render_width;
      record.video.render_height = render_height;
      record.video.frame_rate = static_cast<std::int32_t>(frames);
      if (video_is_ready && !counts_final) record.video.dropped_frames = dropped.video_frames;
      AnnotateCodecName(record.video.codec_name, sizeof record.video.codec_name, note);
    }
  });
}

}  // namespace quorix::stream
