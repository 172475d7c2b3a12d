// Event delivery through the hooks the session and the pipelines call: state de-duplication
// (also across threads), statistics on both paths, waveform, error, the teardown cut-off.
#include <quorix/player/player.h>
#include <quorix/player/player.hpp>

#include "core/event_delivery.h"
#include "core/player_context.h"
#include "core/stats_record.h"
#include "test_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace quorix::player;
using quorix::core::HandleError;
using quorix::core::HandleState;
using quorix::core::HandleStats;
using quorix::core::HandleWaveform;

namespace {

// Records what the listener heard. Thread-safe: handlers run on several threads.
class RecordingListener : public QuorixPlayerListener {
 public:
  // Each handler also adds to players, so an empty players list proves that no event of any kind
  // arrived.
  void OnAudioWaveform(QuorixPlayer* player, short level) override {
    std::lock_guard<std::mutex> lock(mutex);
    players.push_back(player);
    levels.push_back(level);
  }
  void OnError(QuorixPlayer* player, QuorixPlayerError* error) override {
    std::lock_guard<std::mutex> lock(mutex);
    players.push_back(player);
    errors.push_back(error->code());
    messages.push_back(error->message());  // valid during the call only
    // The address is kept to compare identities. Code and message are copied above because the
    // same object is filled again for the next error.
    error_objects.push_back(error);
  }
  void OnStateChanged(QuorixPlayer* player, QuorixPlayerState state) override {
    std::lock_guard<std::mutex> lock(mutex);
    players.push_back(player);
    states.push_back(state);
  }
  void OnStats(QuorixPlayer* player, QuorixPlayerStats* stats) override {
    std::lock_guard<std::mutex> lock(mutex);
    players.push_back(player);
    // The pointer leads to the live statistics object, so values read through it later are the
    // current ones, not those at the time of the event.
    stats_objects.push_back(stats);
  }
  // Returns a copy made under the lock. Tests that read the vectors directly do so once the
  // threads raising events have ended.
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(mutex);
    return states;
  }

  std::mutex mutex;
  std::vector<QuorixPlayer*> players;
  std::vector<int> states;
  std::vector<short> levels;
  std::vector<int> errors;
  std::vector<std::string> messages;
  std::vector<QuorixPlayerError*> error_objects;
  std::vector<QuorixPlayerStats*> stats_objects;
};

// C callbacks carry no user pointer, so what they hear goes into globals.
struct CRecord {
  std::mutex mutex;
  std::vector<int> states;
  std::vector<int16_t> levels;
  std::vector<int> errors;
  // Holds both blocks by value, so the checks do not depend on the pointers given to the callback.
  struct Stats {
    int kind;
    float media_time;
    int64_t received_bytes;
    float buffered_time;
    uint8_t has_audio, has_video;
    QuorixPlayerAudioStatsBlock audio;
    QuorixPlayerVideoStatsBlock video;
  };
  std::vector<Stats> stats;
  // The record is global and outlives each test, so the fixture clears it before every one.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    states.clear();
    levels.clear();
    errors.clear();
    stats.clear();
  }
};
CRecord c_record;

void CState(int state) {
  std::lock_guard<std::mutex> lock(c_record.mutex);
  c_record.states.push_back(state);
}
void CWaveform(int16_t level) {
  std::lock_guard<std::mutex> lock(c_record.mutex);
  c_record.levels.push_back(level);
}
void CError(int code) {
  std::lock_guard<std::mutex> lock(c_record.mutex);
  c_record.errors.push_back(code);
}
void CStats(int kind, float media_time, int64_t received_bytes, float buffered_time,
            uint8_t has_audio, uint8_t has_video, const QuorixPlayerAudioStatsBlock* audio,
            const QuorixPlayerVideoStatsBlock* video) {
  std::lock_guard<std::mutex> lock(c_record.mutex);
  // Copies both blocks without looking at the has flags. It relies on the delivery code passing
  // two valid pointers for each kind of report, Reset included.
  CRecord::Stats s{kind,      media_time, received_bytes, buffered_time,
                   has_audio, has_video,  *audio,         *video};
  c_record.stats.push_back(s);
}

// A reusable rendezvous of a fixed number of threads. Written with a mutex and a condition
// variable because std::barrier's waiting does not make progress on every C++ runtime we run.
class Rendezvous {
 public:
  // count must be the exact number of threads that take part: with fewer callers the waiters would
  // never be released.
  explicit Rendezvous(int count) : count_(count) {}
  void ArriveAndWait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Remembered under the lock. Waiting for this number to change, and not for a value of
    // arrived_, keeps a slow waiter correct when a fast thread has already arrived for the next
    // meeting and raised arrived_ to 1 again.
    const long generation = generation_;
    // The last thread to arrive does not wait. It resets the count for the next meeting before it
    // wakes the others.
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++generation_;
      all_arrived_.notify_all();
      return;
    }
    all_arrived_.wait(lock, [&] { return generation_ != generation; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_arrived_;
  const int count_;
  int arrived_ = 0;
  long generation_ = 0;
};

// A player with a session stand-in, on the listener path or on the C path.
class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    c_record.Clear();
    ASSERT_TRUE(player.Init());
    context = quorix::core::ContextOf(&player);
    session = AttachTestSession(context);
    player.SetListener(&listener);
  }
  // Switches the fixture's player to the C path. The tests go on using the context taken in SetUp,
  // so CreateInstance on an initialised player has to keep it.
  void UseCPath() {
    ASSERT_TRUE(QuorixPlayerCreateInstance(&player));
    QuorixPlayerSetStateCallback(&player, CState);
    QuorixPlayerSetAudioWaveformCallback(&player, CWaveform);
    QuorixPlayerSetErrorCallback(&player, CError);
    QuorixPlayerSetStatsCallback(&player, CStats);
  }

  // Members are destroyed in reverse order, so the player goes first and can still reach the
  // listener while it shuts down.
  RecordingListener listener;  // outlives the player
  QuorixPlayer player;
  PlayerContext* context = nullptr;
  TestSession* session = nullptr;
};

// ---- state ------------------------------------------------------------------------------------

struct StateCase {
  const char* name;
  std::vector<int> raised;
  std::vector<int> delivered;
};

// Test names carry the case; the printed parameter is its name too.
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to the Delivery fixture. TestWithParam would bring in a
// second Test base class.
class StateDeduplication : public Delivery, public ::testing::WithParamInterface<StateCase> {};

// A state is compared only with the one delivered before it. The last state starts at 0, so a
// first 0 is silent, {0, 2, 0} gives {2, 0}, and {2, 0, 2, 0} passes whole.
TEST_P(StateDeduplication, DropsARepeatOfTheLastState) {
  for (int state : GetParam().raised) HandleState(context, state);
  EXPECT_EQ(listener.States(), GetParam().delivered);
  for (QuorixPlayer* p : listener.players) EXPECT_EQ(p, &player);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StateDeduplication,
    ::testing::Values(StateCase{"initial_stopped_is_silent", {0}, {}},
                      StateCase{"buffering_then_playing", {2, 1}, {2, 1}},
                      StateCase{"repeats_dropped", {2, 2, 1, 1, 1, 0, 0}, {2, 1, 0}},
                      StateCase{"alternating", {2, 0, 2, 0}, {2, 0, 2, 0}},
                      StateCase{"stopped_after_start", {0, 2, 0}, {2, 0}}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST_F(Delivery, StateIsDroppedWithoutASessionOrDuringTeardown) {
  session->teardown_flag.store(true);
  HandleState(context, 2);
  EXPECT_TRUE(listener.States().empty());
  EXPECT_EQ(context->last_state.load(), 0) << "a dropped event does not move the last state";
  session->teardown_flag.store(false);
  // Were the dropped 2 remembered as the last state, this one would count as a repeat and be lost.
  HandleState(context, 2);
  EXPECT_EQ(listener.States(), std::vector<int>{2});
  HandleState(nullptr, 1);  // no context: ignored
  EXPECT_EQ(listener.States(), std::vector<int>{2});
}

TEST_F(Delivery, SameStateFromManyThreadsIsDeliveredOnce) {
  // Every round, all threads raise the same state at once; the next round flips it. Whatever the
  // interleaving, each round must give exactly one event, in round order.
  constexpr int kThreads = 6;
  // Six threads raise 6000 states in all, of which 1000 may arrive.
  constexpr int kRounds = 1000;
  Rendezvous sync(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        // Lets all threads go at the same moment, so their calls overlap as much as possible.
        sync.ArriveAndWait();
        HandleState(context,
                    round % 2 == 0 ? QuorixPlayerStateBuffering : QuorixPlayerStatePlaying);
        // Holds each thread until all have raised this round's state. Without it a late 2 could
        // follow another thread's 1 and rightly be delivered as one more event.
        sync.ArriveAndWait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<int> states = listener.States();
  ASSERT_EQ(states.size(), static_cast<std::size_t>(kRounds));
  for (int round = 0; round < kRounds; ++round) {
    // Even rounds raise Buffering, which is 2, and odd rounds Playing, which is 1. A lost, doubled
    // or swapped event shifts the pattern and names the round.
    ASSERT_EQ(states[round], round % 2 == 0 ? 2 : 1) << round;
  }
}

TEST_F(Delivery, NoStateEventOnceShutdownHasBegun) {
  // Pipeline threads reporting while the player is being destroyed.
  {
    // Lives in an inner block so that its destructor runs before the check below.
    QuorixPlayer doomed;
    ASSERT_TRUE(doomed.Init());
    PlayerContext* doomed_context = quorix::core::ContextOf(&doomed);
    TestSession* doomed_session = AttachTestSession(doomed_context);
    doomed.SetListener(&listener);
    HandleState(doomed_context, QuorixPlayerStateBuffering);
    doomed_session->on_shutdown = [doomed_context] {
      HandleState(doomed_context, QuorixPlayerStatePlaying);
      HandleState(doomed_context, QuorixPlayerStateStopped);
    };
  }
  // Just the Buffering raised before the destruction. The fixture's own player shares this
  // listener but raises nothing here.
  EXPECT_EQ(listener.States(), std::vector<int>{2});
}

// ---- listener versus C callbacks ----------------------------------------------------------------

TEST_F(Delivery, CPlayerNeverCallsItsListener) {
  UseCPath();
  player.SetListener(&listener);  // set again after CreateInstance: still ignored
  HandleState(context, 2);
  HandleWaveform(context, -7);
  HandleError(context, 401, "refused");
  // A blank record is enough, as this test counts the reports and does not look at their values.
  StreamStatsRecord record;
  HandleStats(context, &record, kStatsReset);
  // Covers all four kinds of event at once, because each handler of the listener adds to players.
  EXPECT_TRUE(listener.players.empty());
  std::lock_guard<std::mutex> lock(c_record.mutex);
  EXPECT_EQ(c_record.states, std::vector<int>{2});
  EXPECT_EQ(c_record.levels, std::vector<int16_t>{-7});
  EXPECT_EQ(c_record.errors, std::vector<int>{401});
  EXPECT_EQ(c_record.stats.size(), 1u);
}

TEST_F(Delivery, ListenerPlayerNeverCallsCCallbacks) {
  // Fills the C slots without calling CreateInstance. A stored C function alone must not choose
  // the C path, so the listener still gets each event.
  context->c_state.store(CState);
  context->c_waveform.store(CWaveform);
  context->c_error.store(CError);
  context->c_stats.store(CStats);
  HandleState(context, 2);
  HandleWaveform(context, 5);
  HandleError(context, 401, "refused");
  StreamStatsRecord record;
  HandleStats(context, &record, kStatsReset);
  std::lock_guard<std::mutex> lock(c_record.mutex);
  EXPECT_TRUE(c_record.states.empty());
  EXPECT_TRUE(c_record.levels.empty());
  EXPECT_TRUE(c_record.errors.empty());
  EXPECT_TRUE(c_record.stats.empty());
  EXPECT_EQ(listener.states, std::vector<int>{2});
  EXPECT_EQ(listener.levels, std::vector<short>{5});
  EXPECT_EQ(listener.errors, std::vector<int>{401});
  EXPECT_EQ(listener.stats_objects.size(), 1u);
}

TEST_F(Delivery, MissingReceiverDropsSilently) {
  player.SetListener(nullptr);
  HandleState(context, 2);
  HandleWaveform(context, 1);
  StreamStatsRecord record;
  record.has_audio = 1;
  HandleStats(context, &record, kStatsEstablished);
  EXPECT_TRUE(listener.players.empty());
  // The statistics object is still kept up to date for a listener set later.
  EXPECT_EQ(context->stats->streams().size(), 1u);
  // With no receiver the state still counts as the last one, unlike a state dropped in teardown. A
  // listener set afterwards would not hear the same 2 again.
  EXPECT_EQ(context->last_state.load(), 2);
}

TEST_F(Delivery, WaveformLevelsPassUnchanged) {
  // Both ends of the 16-bit range and the values around zero, so clamping, scaling or a lost sign
  // would show.
  const short levels[] = {-32768, -1, 0, 1, 32767};
  for (short level : levels) HandleWaveform(context, level);
  EXPECT_EQ(listener.levels, std::vector<short>(std::begin(levels), std::end(levels)));
}

// The player owns one error object and refills it for each error. Both events therefore carry the
// same address, while the copies made inside the handler differ.
TEST_F(Delivery, ErrorEventCarriesTheOwnedObjectWithTheCodeAndMessageOfEachCall) {
  HandleError(context, 401, "authentication refused");
  HandleError(context, 1005, "no picture or sound");
  ASSERT_EQ(listener.error_objects.size(), 2u);
  EXPECT_EQ(listener.error_objects[0], listener.error_objects[1]);
  EXPECT_EQ(listener.error_objects[0], context->error.get());
  EXPECT_EQ(listener.errors, (std::vector<int>{401, 1005}));
  EXPECT_EQ(listener.messages,
            (std::vector<std::string>{"authentication refused", "no picture or sound"}));
  // A null message arrives as an empty string, so a listener need not check for null.
  HandleError(context, 7, nullptr);
  EXPECT_EQ(listener.messages.back(), "");
}

// ---- statistics -------------------------------------------------------------------------------

StreamStatsRecord FullRecord() {
  // The values differ from field to field, so a mixed-up copy shows; width and height are those of
  // an upright picture.
  StreamStatsRecord record;
  // 12.0 and 450.5 are exact in a float, which lets the tests compare them with plain equality.
  record.media_time = 12.0f;
  // Larger than 32 bits can hold, so a narrowing on the way to the receiver would be seen.
  record.received_bytes = 123456789012LL;
  record.buffered_time = 450.5f;
  record.has_audio = 1;
  record.has_video = 1;
  std::strcpy(record.audio.codec_name, "Opus");
  record.audio.channels = 2;
  record.audio.sample_rate = 48000;
  record.audio.dropped_packets = 3;
  std::strcpy(record.video.codec_name, "H.264");
  record.video.width = 1080;
  record.video.height = 1920;
  record.video.render_width = 360;
  record.video.render_height = 640;
  record.video.dropped_frames = 7;
  record.video.frame_rate = 25;
  return record;
}

// at() throws if the list is too short, and the cast gives null if the entry is of the other kind.
// Callers pass 0 for audio and 1 for video, the order used when both are present.
const QuorixPlayerStatsAudioStream* AudioAt(const QuorixPlayerStats* stats, std::size_t i) {
  return dynamic_cast<const QuorixPlayerStatsAudioStream*>(stats->streams().at(i));
}
const QuorixPlayerStatsVideoStream* VideoAt(const QuorixPlayerStats* stats, std::size_t i) {
  return dynamic_cast<const QuorixPlayerStatsVideoStream*>(stats->streams().at(i));
}

// The video codec's name keeps its Established text; the decoder's note after it comes and goes
// with the periodic reports.
TEST_F(Delivery, TheVideoCodecNameFollowsTheDecodersNoteOnly) {
  StreamStatsRecord record = FullRecord();
  HandleStats(context, &record, kStatsEstablished);
  // Held across all the steps below, which works because periodic reports update the stream
  // objects in place.
  const auto* video = VideoAt(listener.stats_objects.at(0), 1);
  ASSERT_NE(video, nullptr);
  // The steps build on each other: a longer note replaces a shorter one, and the bare name removes
  // it. "H.264x" begins with the established name too, but what follows is no note, so it is
  // ignored.
  const struct {
    const char* reported;
    const char* shown;
  } steps[] = {
      {"H.264 (OpenH264 after NVDEC_H264 failed)", "H.264 (OpenH264 after NVDEC_H264 failed)"},
      {"H.264 (OpenH264 after NVDEC_H264 failed; not decoded: 4:4:4)",
       "H.264 (OpenH264 after NVDEC_H264 failed; not decoded: 4:4:4)"},
      {"H.264", "H.264"},
      {"AV1 (not decoded: 10-bit or 12-bit)", "H.264"},  // another codec's text is no note
      {"H.264x", "H.264"},
  };
  for (const auto& step : steps) {
    std::strcpy(record.video.codec_name, step.reported);
    HandleStats(context, &record, kStatsPeriodic);
    EXPECT_EQ(video->codec_name(), step.shown) << step.reported;
  }
}

TEST_F(Delivery, EstablishedPeriodicResetOnTheListenerPath) {
  StreamStatsRecord record = FullRecord();
  HandleStats(context, &record, kStatsEstablished);
  ASSERT_EQ(listener.stats_objects.size(), 1u);
  // One object serves all reports, so the checks after each later report read it through this
  // pointer again.
  QuorixPlayerStats* stats = listener.stats_objects[0];
  EXPECT_EQ(stats, context->stats.get());
  ASSERT_EQ(stats->streams().size(), 2u);
  EXPECT_EQ(stats->streams()[0]->type(), 0);
  EXPECT_EQ(stats->streams()[1]->type(), 1);
  // These two pointers are good until the Reset further down empties the list. They are not used
  // after it.
  const auto* audio = AudioAt(stats, 0);
  const auto* video = VideoAt(stats, 1);
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(audio->codec_name(), "Opus");
  EXPECT_EQ(audio->channels(), 2);
  EXPECT_EQ(audio->sample_rate(), 48000);
  EXPECT_EQ(audio->dropped_packets(), 3) << "refreshed in the same report";
  EXPECT_EQ(video->codec_name(), "H.264");
  EXPECT_EQ(video->width(), 1080);
  EXPECT_EQ(stats->media_time(), 12.0f);
  EXPECT_EQ(stats->received_bytes(), 123456789012LL);
  EXPECT_EQ(stats->buffered_time(), 450.5f);

  // Periodic: counters move, the description's values stay as at Established.
  record.audio.channels = 6;
  record.audio.sample_rate = 8000;
  std::strcpy(record.audio.codec_name, "changed");
  std::strcpy(record.video.codec_name, "AV1");
  record.audio.dropped_packets = 11;
  // The picture size belongs to the values that move: 640x480 replaces 1080x1920. The audio format
  // and the codec names stay.
  record.video.width = 640;
  record.video.height = 480;
  record.video.render_width = 320;
  record.video.render_height = 240;
  record.video.dropped_frames = 13;
  record.video.frame_rate = 30;
  record.media_time = 13.0f;
  // Lower than before on purpose: a periodic report sets the total, it does not add to it.
  record.received_bytes = 1000;
  record.buffered_time = 0.0f;
  HandleStats(context, &record, kStatsPeriodic);
  ASSERT_EQ(stats->streams().size(), 2u) << "Periodic adds no objects";
  EXPECT_EQ(audio->channels(), 2);
  EXPECT_EQ(audio->sample_rate(), 48000);
  EXPECT_EQ(audio->codec_name(), "Opus");
  EXPECT_EQ(audio->dropped_packets(), 11);
  EXPECT_EQ(video->codec_name(), "H.264");
  EXPECT_EQ(video->width(), 640);
  EXPECT_EQ(video->height(), 480);
  EXPECT_EQ(video->render_width(), 320);
  EXPECT_EQ(video->render_height(), 240);
  EXPECT_EQ(video->dropped_frames(), 13);
  EXPECT_EQ(video->frame_rate(), 30);
  EXPECT_EQ(stats->media_time(), 13.0f);
  EXPECT_EQ(stats->received_bytes(), 1000);
  EXPECT_EQ(stats->buffered_time(), 0.0f);

  // A Reset empties the list and takes the zero totals of this record, but the statistics object
  // itself remains.
  StreamStatsRecord zero;
  HandleStats(context, &zero, kStatsReset);
  EXPECT_TRUE(stats->streams().empty());
  EXPECT_EQ(stats->received_bytes(), 0);
  // Three reports made three events, each with the same object.
  EXPECT_EQ(listener.stats_objects.size(), 3u);
  for (QuorixPlayerStats* s : listener.stats_objects) EXPECT_EQ(s, stats);
}

struct MediaCase {
  const char* name;
  uint8_t has_audio, has_video;
  // The expected stream types in list order, where 0 is audio and 1 is video.
  std::vector<int> types;
};

// Test names carry the case; the printed parameter is its name too.
void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

class EstablishedStreams : public Delivery, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(EstablishedStreams, OneObjectPerMediumAudioFirst) {
  StreamStatsRecord record = FullRecord();
  record.has_audio = GetParam().has_audio;
  record.has_video = GetParam().has_video;
  HandleStats(context, &record, kStatsEstablished);
  std::vector<int> types;
  // Reads the list from the context, as the order of the objects matters here and not the event.
  for (const QuorixPlayerStatsStream* s : context->stats->streams()) types.push_back(s->type());
  EXPECT_EQ(types, GetParam().types);
  // A second attempt: Reset then Established again gives the same list, not a longer one.
  StreamStatsRecord zero;
  HandleStats(context, &zero, kStatsReset);
  HandleStats(context, &record, kStatsEstablished);
  // With audio and video this must be 2 again. A Reset that left the old objects in place would
  // make it 4.
  EXPECT_EQ(context->stats->streams().size(), GetParam().types.size());
}

INSTANTIATE_TEST_SUITE_P(Table, EstablishedStreams,
                         ::testing::Values(MediaCase{"audio_and_video", 1, 1, {0, 1}},
                                           MediaCase{"video_only", 0, 1, {1}},
                                           MediaCase{"audio_only", 1, 0, {0}},
                                           MediaCase{"neither", 0, 0, {}}),
                         [](const ::testing::TestParamInfo<MediaCase>& info) {
                           return std::string(info.param.name);
                         });

// The has flags decide what a periodic report may touch. With both at 0 the two 99s are not
// copied, so the counters keep the 3 and the 25 from Established, and the objects stay in the
// list.
TEST_F(Delivery, PeriodicWithoutAudioLeavesTheAudioObjectAlone) {
  StreamStatsRecord record = FullRecord();
  HandleStats(context, &record, kStatsEstablished);
  record.has_audio = 0;
  record.audio.dropped_packets = 99;
  record.has_video = 0;
  record.video.frame_rate = 99;
  HandleStats(context, &record, kStatsPeriodic);
  const auto* audio = AudioAt(context->stats.get(), 0);
  const auto* video = VideoAt(context->stats.get(), 1);
  EXPECT_EQ(audio->dropped_packets(), 3);
  EXPECT_EQ(video->frame_rate(), 25);
}

TEST_F(Delivery, NullRecordIsIgnored) {
  // A missing record produces no event, not an empty one.
  HandleStats(context, nullptr, kStatsPeriodic);
  HandleStats(nullptr, nullptr, kStatsPeriodic);
  EXPECT_TRUE(listener.stats_objects.empty());
}

TEST_F(Delivery, CPathGetsTheRecordPartsCopiedWhole) {
  UseCPath();
  // Reset comes first and carries a full record here, to show that the values are passed on as
  // they are for each kind, with no zeroing by the delivery code.
  const int kinds[] = {kStatsReset, kStatsEstablished, kStatsPeriodic};
  StreamStatsRecord record = FullRecord();
  for (int kind : kinds) HandleStats(context, &record, kind);
  std::lock_guard<std::mutex> lock(c_record.mutex);
  ASSERT_EQ(c_record.stats.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const CRecord::Stats& s = c_record.stats[i];
    // Names the report by its index in any failure below.
    SCOPED_TRACE(i);
    EXPECT_EQ(s.kind, kinds[i]);
    EXPECT_EQ(s.media_time, record.media_time);
    EXPECT_EQ(s.received_bytes, record.received_bytes);
    EXPECT_EQ(s.buffered_time, record.buffered_time);
    EXPECT_EQ(s.has_audio, 1);
    EXPECT_EQ(s.has_video, 1);
    // Compared byte by byte, so what follows the terminator inside codec_name must match as well.
    EXPECT_EQ(std::memcmp(&s.audio, &record.audio, sizeof s.audio), 0);
    EXPECT_EQ(std::memcmp(&s.video, &record.video, sizeof s.video), 0);
    EXPECT_STREQ(s.audio.codec_name, "Opus");
    EXPECT_EQ(s.video.frame_rate, 25);
  }
  // The C path keeps the statistics object up to date as well.
  EXPECT_EQ(context->stats->streams().size(), 2u);
}

TEST_F(Delivery, UnterminatedCodecNameReachesTheCCallbackTerminated) {
  UseCPath();
  StreamStatsRecord record = FullRecord();
  // Fills all 256 bytes, which leaves no room for a terminator.
  std::memset(record.audio.codec_name, 'A', sizeof record.audio.codec_name);
  std::memset(record.video.codec_name, 'V', sizeof record.video.codec_name);
  HandleStats(context, &record, kStatsEstablished);
  std::lock_guard<std::mutex> lock(c_record.mutex);
  ASSERT_EQ(c_record.stats.size(), 1u);
  // The C callback gets a plain string, so the last of the 256 bytes is given up for the
  // terminator, leaving 255. Otherwise strlen would run on into the fields after the name.
  EXPECT_EQ(std::strlen(c_record.stats[0].audio.codec_name), 255u);
  EXPECT_EQ(std::strlen(c_record.stats[0].video.codec_name), 255u);
  // The statistics object can keep all 256 characters, since its string carries its own length.
  EXPECT_EQ(AudioAt(context->stats.get(), 0)->codec_name(), std::string(256, 'A'));
}

TEST_F(Delivery, ResetAndPeriodicFromTwoThreadsKeepTheListConsistent) {
  // The network thread's Reset/Established and the statistics thread's Periodic overlap at the
  // start of every attempt; the list must never be walked while it is being destroyed.
  constexpr int kIterations = 2000;
  std::thread network([&] {
    // Each thread has its own record, so what they share is the context and its statistics object.
    StreamStatsRecord record = FullRecord();
    StreamStatsRecord zero;
    for (int i = 0; i < kIterations; ++i) {
      HandleStats(context, &zero, kStatsReset);
      HandleStats(context, &record, kStatsEstablished);
    }
  });
  std::thread statistics([&] {
    StreamStatsRecord record = FullRecord();
    for (int i = 0; i < kIterations; ++i) HandleStats(context, &record, kStatsPeriodic);
  });
  network.join();
  statistics.join();
  // The network thread ends with Established, and a periodic report neither adds nor removes
  // objects. The list therefore has two entries however the calls were interleaved.
  EXPECT_EQ(context->stats->streams().size(), 2u);
  // Two reports per round from the network thread and one from the statistics thread make 6000, so
  // no report may be dropped when the two collide.
  EXPECT_EQ(listener.stats_objects.size(), static_cast<std::size_t>(3 * kIterations));
}

// ---- layout -----------------------------------------------------------------------------------

TEST(StatsLayout, BlocksAndRecordHaveTheirBinaryForm) {
  // C programs are compiled against these structs separately, so a moved field would break them
  // without a compile error. The numbers follow from each other: received_bytes starts at 8
  // because 4 bytes of padding follow the float, and video starts at 24 + 272 = 296. The codec
  // detail is 3 x 256 + 1 = 769 bytes, with no padding at its end.
  const struct {
    const char* field;
    std::size_t actual, expected;
  } rows[] = {
      {"audio.codec_name", offsetof(QuorixPlayerAudioStatsBlock, codec_name), 0},
      {"audio.channels", offsetof(QuorixPlayerAudioStatsBlock, channels), 256},
      {"audio.sample_rate", offsetof(QuorixPlayerAudioStatsBlock, sample_rate), 260},
      {"audio.dropped_packets", offsetof(QuorixPlayerAudioStatsBlock, dropped_packets), 264},
      {"sizeof audio", sizeof(QuorixPlayerAudioStatsBlock), 272},
      {"video.codec_name", offsetof(QuorixPlayerVideoStatsBlock, codec_name), 0},
      {"video.width", offsetof(QuorixPlayerVideoStatsBlock, width), 256},
      {"video.height", offsetof(QuorixPlayerVideoStatsBlock, height), 260},
      {"video.render_width", offsetof(QuorixPlayerVideoStatsBlock, render_width), 264},
      {"video.render_height", offsetof(QuorixPlayerVideoStatsBlock, render_height), 268},
      {"video.dropped_frames", offsetof(QuorixPlayerVideoStatsBlock, dropped_frames), 272},
      {"video.frame_rate", offsetof(QuorixPlayerVideoStatsBlock, frame_rate), 280},
      {"sizeof video", sizeof(QuorixPlayerVideoStatsBlock), 288},
      {"record.media_time", offsetof(StreamStatsRecord, media_time), 0},
      {"record.received_bytes", offsetof(StreamStatsRecord, received_bytes), 8},
      {"record.buffered_time", offsetof(StreamStatsRecord, buffered_time), 16},
      {"record.has_audio", offsetof(StreamStatsRecord, has_audio), 20},
      {"record.has_video", offsetof(StreamStatsRecord, has_video), 21},
      {"record.audio", offsetof(StreamStatsRecord, audio), 24},
      {"record.video", offsetof(StreamStatsRecord, video), 296},
      {"codec_detail.name", offsetof(QuorixPlayerCodecDetail, name), 0},
      {"codec_detail.description", offsetof(QuorixPlayerCodecDetail, description), 256},
      {"codec_detail.codec", offsetof(QuorixPlayerCodecDetail, codec), 512},
      {"codec_detail.hardware", offsetof(QuorixPlayerCodecDetail, hardware), 768},
      {"sizeof codec_detail", sizeof(QuorixPlayerCodecDetail), 769},
  };
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
}

// ---- hook records -----------------------------------------------------------------------------

TEST_F(Delivery, HookRecordsCarryTheContextAndTheHandlers) {
  // The three records hand the same context to different raisers, which pass user back as the
  // first argument.
  const StreamHooks stream = quorix::core::MakeStreamHooks(context);
  const AudioRenderHooks audio = quorix::core::MakeAudioRenderHooks(context);
  const VideoRenderHooks video = quorix::core::MakeVideoRenderHooks(context);
  EXPECT_EQ(stream.user, context);
  EXPECT_EQ(audio.user, context);
  EXPECT_EQ(video.user, context);

  // Drive every entry as a raiser would.
  player.set_key("hook-key");
  RequestTexts texts;
  ASSERT_TRUE(stream.take_request_texts(stream.user, &texts));
  EXPECT_STREQ(texts.key, "hook-key");
  // Without a context there is nothing to take, and the hook says so by returning false.
  EXPECT_FALSE(stream.take_request_texts(nullptr, &texts));
  // All three raisers share one last state: the audio side's 2 repeats the stream's and is
  // dropped, while the video side's 1 is new. That gives {2, 1}.
  stream.on_state(stream.user, 2);
  audio.on_state(audio.user, 2);
  video.on_state(video.user, 1);
  audio.on_waveform(audio.user, 9);
  stream.on_error(stream.user, 401, "refused");
  StreamStatsRecord record;
  stream.on_stats(stream.user, &record, kStatsReset);
  EXPECT_EQ(listener.States(), (std::vector<int>{2, 1}));
  EXPECT_EQ(listener.levels, std::vector<short>{9});
  EXPECT_EQ(listener.errors, std::vector<int>{401});
  EXPECT_EQ(listener.stats_objects.size(), 1u);
}

}  // namespace
