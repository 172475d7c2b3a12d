/*
 * Turns the player's listener callbacks into one list of timestamped events, and checks such lists
 * against what a session must report. The callbacks copy what they are given into an Event, append
 * it under the mutex and wake the threads blocked in WaitFor. A test usually waits for a
 * condition, takes a Snapshot and hands it to one of the checks. The free functions take no lock:
 * they read only the vector or event passed to them, so they work on a snapshot as well as inside
 * WaitFor's predicate.
 */
#include "event_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quorix::integration {

void EventLog::Add(Event event) {
  // Stamped before the lock is taken, so that time spent waiting for the mutex does not count as
  // part of the arrival time.
  event.at = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Notified after the lock is released, so a woken waiter does not at once block on the mutex
  // again.
  changed_.notify_all();
}

// Does not go through Add: testing the flag and appending must happen under one lock, and Add
// would lock the same non-recursive mutex again. Levels 5, 9, 3 leave one event and a maximum of
// 9.
void EventLog::OnAudioWaveform(player::QuorixPlayer*, short level) {
  // Levels come for every audio packet; one event of the kind shows that sound was played.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (level > max_waveform_level_) max_waveform_level_ = level;
    // The maximum is already updated here, so later packets still count towards it. They wake
    // nobody, because the events a waiter looks at have not changed.
    if (waveform_seen_) return;
    waveform_seen_ = true;
    Event e;
    e.kind = Event::kWaveform;
    e.at = Clock::now();
    events_.push_back(e);
  }
  changed_.notify_all();
}

void EventLog::OnError(player::QuorixPlayer*, player::QuorixPlayerError* error) {
  Event e;
  e.kind = Event::kError;
  // A null error still becomes an event, with code 0 and an empty message, so counting with
  // IsError includes it.
  if (error != nullptr) {
    e.error_code = error->code();
    e.error_message = error->message();
  }
  Add(std::move(e));
}

void EventLog::OnStateChanged(player::QuorixPlayer*, player::QuorixPlayerState state) {
  Event e;
  e.kind = Event::kState;
  e.state = static_cast<int>(state);
  Add(std::move(e));
}

// Flattens the report into values the event owns, so nothing in the log points back into `stats`
// or its streams. The lock is not held while reading them; only Add takes it.
void EventLog::OnStats(player::QuorixPlayer*, player::QuorixPlayerStats* stats) {
  Event e;
  e.kind = Event::kStats;
  e.media_time = stats->media_time();
  e.received_bytes = stats->received_bytes();
  e.buffered_time = stats->buffered_time();
  for (const player::QuorixPlayerStatsStream* s : stats->streams()) {
    StreamFigures f;
    f.type = s->type();
    // The type alone selects the cast, and static_cast does not check it: 0 is read as audio and
    // any other value as video.
    if (f.type == 0) {
      const auto* a = static_cast<const player::QuorixPlayerStatsAudioStream*>(s);
      f.codec = a->codec_name();
      f.channels = a->channels();
      f.sample_rate = a->sample_rate();
      f.dropped = a->dropped_packets();
    } else {
      const auto* v = static_cast<const player::QuorixPlayerStatsVideoStream*>(s);
      f.codec = v->codec_name();
      f.width = v->width();
      f.height = v->height();
      f.render_width = v->render_width();
      f.render_height = v->render_height();
      f.frame_rate = v->frame_rate();
      f.dropped = v->dropped_frames();
    }
    e.streams.push_back(f);
  }
  Add(std::move(e));
}

// The predicate is tested before the first sleep, so events that came before the call count too.
// It runs with the mutex held and must not call Snapshot, size or max_waveform_level, which would
// lock it again. On timeout the result is the predicate's last answer.
bool EventLog::WaitFor(const std::function<bool(const std::vector<Event>&)>& done,
                       std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return done(events_); });
}

// Events are only ever appended, so an index found in one snapshot names the same event in a later
// one.
std::vector<Event> EventLog::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

// Useful as the `from` of a later search: taken just before an action, it makes the lookups skip
// what was logged earlier.
std::size_t EventLog::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

int EventLog::max_waveform_level() {
  std::lock_guard<std::mutex> lock(mutex_);
  return max_waveform_level_;
}

// A `from` at or past the end gives -1. A result of -1 must be tested before it is cast to
// std::size_t and used as an index or as the next `from`.
int FindState(const std::vector<Event>& events, int state, std::size_t from) {
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].kind == Event::kState && events[i].state == state) return static_cast<int>(i);
  }
  return -1;
}

std::vector<int> States(const std::vector<Event>& events) {
  std::vector<int> states;
  for (const Event& e : events) {
    if (e.kind == Event::kState) states.push_back(e.state);
  }
  return states;
}

// The pointer leads into `e.streams`, so it is valid only while that event lives unchanged; do not
// call this on a temporary. The first video stream wins.
const StreamFigures* VideoOf(const Event& e) {
  for (const StreamFigures& s : e.streams) {
    if (s.type == 1) return &s;
  }
  return nullptr;
}

const StreamFigures* AudioOf(const Event& e) {
  for (const StreamFigures& s : e.streams) {
    if (s.type == 0) return &s;
  }
  return nullptr;
}

int CountIf(const std::vector<Event>& events, bool (*pred)(const Event&), std::size_t from) {
  int n = 0;
  for (std::size_t i = from; i < events.size(); ++i) n += pred(events[i]) ? 1 : 0;
  return n;
}

bool IsReset(const Event& e) {
  // The kind has to be tested: state, error and waveform events keep the zero defaults and an
  // empty stream list, and would otherwise pass as resets.
  return e.kind == Event::kStats && e.streams.empty() && e.received_bytes == 0 && e.media_time == 0;
}

bool IsDecodedVideoReport(const Event& e) {
  const StreamFigures* v = VideoOf(e);
  return e.kind == Event::kStats && v != nullptr && v->width > 0;
}

bool IsDrawnVideoReport(const Event& e) {
  const StreamFigures* v = VideoOf(e);
  // One non-zero side is enough, so a half-filled area such as 0 by 144 counts as drawn and then
  // fails the size comparison instead of being passed over.
  return e.kind == Event::kStats && v != nullptr && (v->render_width > 0 || v->render_height > 0);
}

bool IsError(const Event& e) { return e.kind == Event::kError; }
bool IsWaveform(const Event& e) { return e.kind == Event::kWaveform; }

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A failed ASSERT leaves only this function; the calling test goes on unless it looks for fatal
// failures itself.
void ExpectAFirstAttemptThatPlays(const std::vector<Event>& events,
                                  const ExpectedPicture& picture) {
  // Buffering first (reception started), then Playing (a pipeline's buffer time was reached).
  const std::vector<int> states = States(events);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), player::QuorixPlayerStateBuffering);
  const int buffering = FindState(events, player::QuorixPlayerStateBuffering);
  const int playing = FindState(events, player::QuorixPlayerStatePlaying);
  // Also fails when Playing never came: `playing` is then -1, and no index is below that.
  EXPECT_LT(buffering, playing);

  // Established: the first report naming the media, after the attempt's Reset and before
  // reception starts, with the codecs of the description.
  int established = -1;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == Event::kStats && !events[i].streams.empty()) {
      established = static_cast<int>(i);
      break;
    }
  }
  // Fatal, because the index is used below and -1 would turn into a huge one.
  ASSERT_GE(established, 0);
  EXPECT_LT(established, buffering);
  EXPECT_TRUE(IsReset(events[0])) << "every attempt starts with a Reset report";
  const Event& e = events[static_cast<std::size_t>(established)];
  ASSERT_NE(AudioOf(e), nullptr);
  ASSERT_NE(VideoOf(e), nullptr);
  EXPECT_EQ(AudioOf(e)->codec, "Opus");
  EXPECT_EQ(AudioOf(e)->channels, 2);
  EXPECT_EQ(AudioOf(e)->sample_rate, 48000);
  EXPECT_EQ(VideoOf(e)->codec, "H.264");

  // Periodic reports: the decoded size, the area drawn in the window, bytes, and a frame rate
  // near the clip's 25 per second. The decoded size is known from the first picture, the drawn
  // area only once the surface (created with that picture) has drawn it: a report in between
  // (a second or so where device creation is slow, as under Wine) carries no drawn area yet.
  // Once drawn, every report carries the area. A slow first second is caught up in the next, so
  // the rate is judged by the median second; a counter that was never reset would move it.
  std::vector<int> frame_rates;
  bool drawn = false;
  for (const Event& r : events) {
    if (!IsDecodedVideoReport(r)) continue;
    const StreamFigures& v = *VideoOf(r);
    EXPECT_EQ(v.width, picture.width);
    EXPECT_EQ(v.height, picture.height);
    EXPECT_EQ(v.codec, "H.264");
    EXPECT_GT(r.received_bytes, 0);
    frame_rates.push_back(v.frame_rate);
    drawn = drawn || IsDrawnVideoReport(r);
    if (drawn) {
      EXPECT_EQ(v.render_width, picture.render_width);
      EXPECT_EQ(v.render_height, picture.render_height);
    }
  }
  EXPECT_TRUE(drawn) << "no report carried the area the picture is drawn into";
  ASSERT_FALSE(frame_rates.empty());
  // Built before the sort, so a failure message lists the rates in the order they arrived.
  std::string seconds;
  for (int rate : frame_rates) seconds += " " + std::to_string(rate);
  std::sort(frame_rates.begin(), frame_rates.end());
  // With an even count this is the upper of the two middle values: 12, 25, 26, 38 gives index 2,
  // so 26, and the slow second with its catch-up has no effect.
  const int median_rate = frame_rates[frame_rates.size() / 2];
  EXPECT_GE(median_rate, 18) << "frames in each second:" << seconds;
  EXPECT_LE(median_rate, 32) << "frames in each second:" << seconds;
  EXPECT_EQ(CountIf(events, &IsError), 0);
}

void ExpectCReportsOfAFirstAttempt(const std::vector<test::CReport>& reports,
                                   const ExpectedPicture& picture) {
  // Three is Reset, Established and one periodic report. Fewer would make the fixed indexes below
  // invalid or leave the loop with nothing to check.
  if (reports.size() < 3) {
    ADD_FAILURE() << "only " << reports.size() << " reports";
    return;
  }
  EXPECT_EQ(reports[0].kind, 1) << "an attempt starts with Reset";
  EXPECT_EQ(reports[0].has_audio + reports[0].has_video, 0);
  EXPECT_EQ(reports[1].kind, 0) << "then Established";
  EXPECT_EQ(reports[1].has_audio, 1);
  EXPECT_EQ(reports[1].has_video, 1);
  EXPECT_EQ(reports[1].audio_codec, "Opus");
  EXPECT_EQ(reports[1].channels, 2);
  EXPECT_EQ(reports[1].sample_rate, 48000);
  EXPECT_EQ(reports[1].video_codec, "H.264");
  // The drawn area is known from the first draw on, which can come a report or two after the
  // first decoded picture where device creation is slow.
  bool drawn = false;
  for (std::size_t i = 2; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i].kind, 2) << "report " << i;
    EXPECT_EQ(reports[i].video_codec, "H.264");
    if (reports[i].width > 0) {
      EXPECT_EQ(reports[i].width, picture.width) << "report " << i;
      EXPECT_EQ(reports[i].height, picture.height) << "report " << i;
    }
    // An expected width of 0 means the caller does not check the drawn area, as with the hidden
    // window of the C session test.
    if (picture.render_width == 0) continue;
    drawn = drawn || reports[i].render_width > 0 || reports[i].render_height > 0;
    if (drawn) {
      EXPECT_EQ(reports[i].render_width, picture.render_width) << "report " << i;
      EXPECT_EQ(reports[i].render_height, picture.render_height) << "report " << i;
    }
  }
}

// Has the signature WaitFor expects, so it can be passed as the predicate. The first test guards
// the cast: without a Stopped event the second search is not made. Buffering, Playing, Stopped,
// Buffering holds; the first three alone do not.
bool StoppedThenBuffering(const std::vector<Event>& events) {
  const int stopped = FindState(events, player::QuorixPlayerStateStopped);
  return stopped >= 0 && FindState(events, player::QuorixPlayerStateBuffering,
                                   static_cast<std::size_t>(stopped)) >= 0;
}

void ExpectARetryAfterTheWait(const std::vector<Event>& events) {
  const int first_buffering = FindState(events, player::QuorixPlayerStateBuffering);
  const int stopped = FindState(events, player::QuorixPlayerStateStopped);
  // These assertions come before the loop and the gap, which use both indexes on `events`
  // unchecked.
  ASSERT_GE(stopped, 0);
  const int again =
      FindState(events, player::QuorixPlayerStateBuffering, static_cast<std::size_t>(stopped));
  ASSERT_GE(again, 0);
  ASSERT_GE(first_buffering, 0);
  ASSERT_LT(first_buffering, stopped);

  bool reset_between = false;
  // The new attempt's Reset has to lie between the two states; one from the first attempt comes
  // before `stopped` and is not seen here.
  for (int i = stopped; i < again; ++i)
    reset_between |= IsReset(events[static_cast<std::size_t>(i)]);
  EXPECT_TRUE(reset_between);
  const double gap = Milliseconds(events[static_cast<std::size_t>(again)].at -
                                  events[static_cast<std::size_t>(stopped)].at);
  // Leaves 50 ms of slack under the 500 ms wait, since both moments are arrival times in the log.
  // The gap also holds the new attempt's connection up to reception, hence the much wider upper
  // limit.
  EXPECT_GE(gap, 450.0);
  EXPECT_LE(gap, 15000.0);
  EXPECT_EQ(CountIf(events, &IsError), 0);
}

}  // namespace quorix::integration
