// The recording's timeline and its lead as tables of (state, event) -> result, without a thread:
// which unit the presentation decodes next for a play position (key-picture jumps that land on
// the first slice of a picture, pictures overtaken and not drawn, waits, the end), what is
// released behind the play position, a window that repeats units already kept, and the lead
// policy (when the lead is full, the window cap).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video/decode/media_frame.h"
#include "video/present/playback_lead.h"
#include "video/present/playback_timeline.h"

namespace quorix::video {
namespace {

constexpr std::int64_t kPictureTicks = 3600;  // 25 pictures per second
constexpr std::int64_t kStart =
    30 * PlaybackTimeline::kTicksPerSecond;  // the window starts at 30 s
constexpr int kSlices = 4;
constexpr int kGop = 10;  // a key picture every 10 pictures

double Seconds(int picture) {
  return static_cast<double>(kStart + picture * kPictureTicks) / PlaybackTimeline::kTicksPerSecond;
}

// A unit whose data names its picture and slice, so a pick can be told apart.
MediaFramePtr Unit(int picture, int slice, std::uint8_t nal_type, std::int32_t bytes = 8) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(bytes), 0);
  data[0] = static_cast<std::uint8_t>(picture);
  data[1] = static_cast<std::uint8_t>(slice);
  MediaFramePtr frame = CreateMediaFrame(MediaFrame::kVideo, data.data(), bytes);
  frame->rtp_timestamp = static_cast<std::uint32_t>(1000 + picture * kPictureTicks);
  frame->nal_type = nal_type;
  return frame;
}

// Pictures [from, to) as a reception pushes them: a key picture is SPS, PPS and four IDR slices,
// the others four non-IDR slices.
void PushPictures(PlaybackTimeline& timeline, int from, int to) {
  for (int p = from; p < to; ++p) {
    if (p % kGop == 0) {
      timeline.Push(Unit(p, -1, 7));
      timeline.Push(Unit(p, -2, 8));
    }
    for (int s = 0; s < kSlices; ++s) timeline.Push(Unit(p, s, p % kGop == 0 ? 5 : 1));
  }
}

struct Fixture {
  std::atomic<std::uint64_t> bytes{0};
  PlaybackTimeline timeline{&bytes};
  explicit Fixture(int pictures) {
    timeline.set_codec(VideoCodecType::H264);
    timeline.Anchor(kStart, kStart + (pictures - 1) * kPictureTicks);
    PushPictures(timeline, 0, pictures);
  }
  // Decodes the next `count` units paced by their own timestamps.
  void Read(int count) {
    for (int i = 0; i < count; ++i) {
      const PlaybackTimeline::Pick pick = timeline.Next(std::nullopt, std::nullopt);
      ASSERT_EQ(pick.kind, PlaybackTimeline::Pick::kDecode);
      timeline.Done();
    }
  }
};

int PictureOf(const MediaFrame* frame) { return frame->data[0]; }
int SliceOf(const MediaFrame* frame) { return static_cast<std::int8_t>(frame->data[1]); }

struct NextCase {
  const char* name;
  int read_units;                    // units decoded before the event
  std::optional<double> position;    // play position (seconds), or pace by timestamps
  std::optional<double> last_shown;  // play time of the picture last shown
  bool recording_end;
  PlaybackTimeline::Pick::Kind kind;
  int picture;  // the unit picked (kDecode): its picture and slice (-1 SPS, -2 PPS)
  int slice;
  bool draw;
  bool rewound;
};

constexpr int kUnitsPerGop = 2 + kGop * kSlices;  // 42
constexpr int kPictures = 3 * kGop;               // three groups, 126 units

const NextCase kNextCases[] = {
    {"paced_by_timestamps_starts_at_the_first_unit", 0, std::nullopt, std::nullopt, false,
     PlaybackTimeline::Pick::kDecode, 0, -1, true, false},
    {"at_the_position_of_the_first_picture", 0, Seconds(0), std::nullopt, false,
     PlaybackTimeline::Pick::kDecode, 0, -1, true, false},
    {"a_position_before_the_first_picture_waits", 0, Seconds(0) - 0.005, std::nullopt, false,
     PlaybackTimeline::Pick::kWait, 0, 0, true, false},
    {"forward_to_a_key_picture_lands_on_its_first_unit", 0, Seconds(10), std::nullopt, false,
     PlaybackTimeline::Pick::kDecode, 10, -1, true, false},
    {"forward_past_a_key_picture_decodes_from_it_without_drawing", 0, Seconds(15), std::nullopt,
     false, PlaybackTimeline::Pick::kDecode, 10, -1, false, false},
    {"forward_from_inside_a_picture_keeps_its_slices_whole", 3, Seconds(25), std::nullopt, false,
     PlaybackTimeline::Pick::kDecode, 20, -1, false, false},
    {"the_next_slice_of_the_due_picture_is_drawn", kUnitsPerGop + 1, Seconds(10), Seconds(10),
     false, PlaybackTimeline::Pick::kDecode, 10, -2, true, false},
    {"a_picture_overtaken_by_the_next_due_one_is_not_drawn", 6, Seconds(3), Seconds(0), false,
     PlaybackTimeline::Pick::kDecode, 1, 0, false, false},
    {"backward_past_the_tolerance_rewinds_to_the_key_picture_before", 2 * kUnitsPerGop + 10,
     Seconds(12), Seconds(29), false, PlaybackTimeline::Pick::kDecode, 10, -1, false, true},
    {"backward_within_the_tolerance_waits_for_the_sound", 2 * kUnitsPerGop + 10, Seconds(22) - 0.3,
     Seconds(22), false, PlaybackTimeline::Pick::kWait, 0, 0, true, false},
    {"everything_read_is_empty", 3 * kUnitsPerGop, std::nullopt, std::nullopt, false,
     PlaybackTimeline::Pick::kEmpty, 0, 0, true, false},
    {"everything_read_at_the_recording_end_has_ended", 3 * kUnitsPerGop, Seconds(40), Seconds(29),
     true, PlaybackTimeline::Pick::kEnded, 0, 0, true, false},
};

class TimelineNextTest : public ::testing::TestWithParam<NextCase> {};

TEST_P(TimelineNextTest, picks_the_unit_to_decode_for_the_play_position) {
  const NextCase& c = GetParam();
  Fixture f(kPictures);
  ASSERT_EQ(f.timeline.size(), static_cast<std::size_t>(3 * kUnitsPerGop));
  f.Read(c.read_units);
  if (c.recording_end) f.timeline.MarkRecordingEnd();
  const PlaybackTimeline::Pick pick = f.timeline.Next(c.position, c.last_shown);
  ASSERT_EQ(pick.kind, c.kind);
  EXPECT_EQ(pick.rewound, c.rewound);
  if (c.kind == PlaybackTimeline::Pick::kWait) {
    EXPECT_GE(pick.wait_ms, 1u);
    EXPECT_LE(pick.wait_ms, 20u);
  }
  if (c.kind != PlaybackTimeline::Pick::kDecode) return;
  EXPECT_EQ(PictureOf(pick.frame), c.picture);
  EXPECT_EQ(SliceOf(pick.frame), c.slice);
  EXPECT_EQ(pick.draw, c.draw);
  f.timeline.Done();
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineNextTest, ::testing::ValuesIn(kNextCases),
                         [](const ::testing::TestParamInfo<NextCase>& info) {
                           return info.param.name;
                         });

TEST(TimelineDecode, every_slice_of_every_picture_is_decoded_in_order_after_a_jump) {
  Fixture f(kPictures);
  std::vector<std::pair<int, int>> decoded;
  std::optional<double> last_shown;
  // The sound jumps to 15.5 pictures in, then plays on to the end.
  for (int step = 0; step < 200; ++step) {
    const double position = Seconds(15) + 0.02 + step * 0.04;
    const PlaybackTimeline::Pick pick = f.timeline.Next(position, last_shown);
    if (pick.kind != PlaybackTimeline::Pick::kDecode) continue;
    decoded.emplace_back(PictureOf(pick.frame), SliceOf(pick.frame));
    if (pick.draw)
      last_shown = static_cast<double>(pick.frame->play_time) / PlaybackTimeline::kTicksPerSecond;
    f.timeline.Done();
    --step;  // decode everything due before the sound moves on
  }
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(decoded.front(), (std::pair<int, int>{10, -1}));
  // From the key picture on, nothing is left out: 2 parameter sets, then 4 slices per picture.
  std::vector<std::pair<int, int>> expected;
  for (int p = 10; p < kPictures; ++p) {
    if (p % kGop == 0) {
      expected.emplace_back(p, -1);
      expected.emplace_back(p, -2);
    }
    for (int s = 0; s < kSlices; ++s) expected.emplace_back(p, s);
  }
  EXPECT_EQ(decoded, expected);
}

// B-frames stamped by presentation time: in decoding order I0 P4 B2 B1 B3 P8 B6 B5 B7, each unit
// stamped with its picture's time. A unit is decoded when the earliest picture among it and the
// units after it is due, so the reference picture ahead is decoded in time for the B-pictures
// shown before it; units stamped in decoding order are due at their own times, as before.
TEST(TimelineReordering, a_unit_is_due_when_the_earliest_picture_it_precedes_is) {
  std::atomic<std::uint64_t> bytes{0};
  PlaybackTimeline timeline{&bytes};
  timeline.set_codec(VideoCodecType::H264);
  const int order[] = {0, 4, 2, 1, 3, 8, 6, 5, 7};
  timeline.Anchor(kStart, kStart + 8 * kPictureTicks);
  for (int picture : order) timeline.Push(Unit(picture, 0, picture == 0 ? 5 : 1));
  timeline.Flush();
  // Everything due at each picture's time, in the order it is decoded.
  std::vector<std::vector<int>> decoded_by;
  std::optional<double> last_shown;
  for (int t = 0; t <= 8; ++t) {
    std::vector<int> decoded;
    for (;;) {
      const PlaybackTimeline::Pick pick = timeline.Next(Seconds(t), last_shown);
      if (pick.kind != PlaybackTimeline::Pick::kDecode) break;
      decoded.push_back(PictureOf(pick.frame));
      timeline.Done();
    }
    last_shown = Seconds(t);
    decoded_by.push_back(decoded);
  }
  const std::vector<std::vector<int>> expected = {{0},       {4, 2, 1}, {},  {3}, {},
                                                  {8, 6, 5}, {},        {7}, {}};
  EXPECT_EQ(decoded_by, expected);
}

struct ReleaseCase {
  const char* name;
  int read_units;
  double position_s;
  int first_kept_picture;  // the oldest kept unit is this picture's first unit
};

// 300 pictures (12 s from 30 s on, a key picture every 0.4 s). Reading releases behind the read
// position as it goes; 1050 units read put it on picture 250, at 40 s.
const ReleaseCase kReleaseCases[] = {
    {"nothing_read_nothing_released", 0, 100.0, 0},
    {"read_within_the_history_everything_stays", 400, 100.0, 0},
    {"read_beyond_the_history_back_to_the_key_picture_before_it", 1050, 41.0, 120},
    {"a_play_position_far_ahead_is_held_to_the_read_position", 1050, 100.0, 120},
    {"a_play_position_behind_releases_nothing_more", 1050, 37.0, 120},
};

class TimelineReleaseTest : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(TimelineReleaseTest, keeps_the_history_behind_the_play_position_back_to_a_key_picture) {
  const ReleaseCase& c = GetParam();
  Fixture f(300);
  const std::uint64_t pushed = f.bytes.load();
  f.Read(c.read_units);
  std::int64_t read_before = 0, read_after = 0;
  ASSERT_TRUE(f.timeline.ReadTime(&read_before));
  f.timeline.ReleaseBehind(
      static_cast<std::int64_t>(c.position_s * PlaybackTimeline::kTicksPerSecond));
  std::int64_t first = 0;
  ASSERT_TRUE(f.timeline.KeptRange(&first, nullptr));
  EXPECT_EQ(first, kStart + c.first_kept_picture * kPictureTicks);
  // The read position still points at the unit it pointed at, and the bytes follow the release.
  ASSERT_TRUE(f.timeline.ReadTime(&read_after));
  EXPECT_EQ(read_after, read_before);
  if (c.first_kept_picture > 0) {
    EXPECT_EQ(f.bytes.load(),
              pushed - static_cast<std::uint64_t>(c.first_kept_picture / kGop * kUnitsPerGop * 8));
    const PlaybackTimeline::Pick pick = f.timeline.Next(std::nullopt, std::nullopt);
    ASSERT_EQ(pick.kind, PlaybackTimeline::Pick::kDecode);
    EXPECT_EQ(PictureOf(pick.frame), 250);
    EXPECT_EQ(SliceOf(pick.frame), -1);
    f.timeline.Done();
  } else {
    EXPECT_EQ(f.bytes.load(), pushed);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TimelineReleaseTest, ::testing::ValuesIn(kReleaseCases),
                         [](const ::testing::TestParamInfo<ReleaseCase>& info) {
                           return info.param.name;
                         });

TEST(TimelineWindows, a_window_that_repeats_kept_units_adds_only_the_new_ones) {
  Fixture f(20);  // pictures 0..19, the window end at 19
  EXPECT_TRUE(f.timeline.window_end_reached());
  const std::size_t kept = f.timeline.size();
  // The next window begins at the key picture at or before its start (picture 10): the units of
  // pictures 10..19 are kept already and dropped; 20..29 are new.
  f.timeline.ClearWindowEnd();
  f.timeline.ReanchorOnNextUnit();
  f.timeline.Anchor(kStart + 10 * kPictureTicks, kStart + 29 * kPictureTicks);
  PushPictures(f.timeline, 10, 30);
  EXPECT_TRUE(f.timeline.window_end_reached());
  EXPECT_EQ(f.timeline.size(), kept + static_cast<std::size_t>(kUnitsPerGop));
  std::int64_t first = 0, last = 0;
  ASSERT_TRUE(f.timeline.KeptRange(&first, &last));
  EXPECT_EQ(last, kStart + 29 * kPictureTicks);
  // Each picture once, in order: the read goes through 30 pictures of units.
  int previous = -1;
  for (std::size_t i = 0; i < f.timeline.size(); ++i) {
    const PlaybackTimeline::Pick pick = f.timeline.Next(std::nullopt, std::nullopt);
    ASSERT_EQ(pick.kind, PlaybackTimeline::Pick::kDecode);
    ASSERT_GE(PictureOf(pick.frame), previous);
    previous = PictureOf(pick.frame);
    f.timeline.Done();
  }
  EXPECT_EQ(previous, 29);
  // A reset forgets what was kept: the same units are new again.
  f.timeline.Reset();
  EXPECT_EQ(f.bytes.load(), 0u);
  f.timeline.Anchor(kStart + 10 * kPictureTicks, f.timeline.window_end());
  PushPictures(f.timeline, 10, 12);
  f.timeline.Flush();
  EXPECT_EQ(f.timeline.size(), static_cast<std::size_t>(2 + 2 * kSlices));
}

struct FullCase {
  const char* name;
  double ahead_seconds;
  std::uint64_t held_bytes;
  bool full;
};

const FullCase kFullCases[] = {
    {"empty", 0.0, 0, false},
    {"just_under_a_minute", 59.99, 1000, false},
    {"a_minute_ahead", 60.0, 1000, true},
    {"bytes_just_under", 10.0, PlaybackLead::kLeadBytes - 1, false},
    {"bytes_full_before_the_minute", 10.0, PlaybackLead::kLeadBytes, true},
};

class LeadFullTest : public ::testing::TestWithParam<FullCase> {};

TEST_P(LeadFullTest, reading_pauses_and_no_window_is_asked_while_the_lead_is_full) {
  const FullCase& c = GetParam();
  EXPECT_EQ(LeadFull(LeadState{c.ahead_seconds, c.held_bytes}), c.full);
}

INSTANTIATE_TEST_SUITE_P(Cases, LeadFullTest, ::testing::ValuesIn(kFullCases),
                         [](const ::testing::TestParamInfo<FullCase>& info) {
                           return info.param.name;
                         });

struct CapCase {
  const char* name;
  std::int64_t length_s;
  double bytes_per_second;
  std::int64_t capped_s;
};

const CapCase kCapCases[] = {
    {"first_window_unchanged", 8, 0.0, 8},
    {"growth_below_the_cap_unchanged", 32, 500000.0, 32},
    {"capped_at_the_lead_seconds", 64, 0.0, 60},
    {"a_long_window_capped_at_the_lead_seconds", 2048, 500000.0, 60},
    {"a_high_rate_capped_by_the_lead_bytes", 64, 2.0 * 1024 * 1024, 32},
    {"never_under_four_seconds", 64, 1e9, 4},
    {"a_rate_that_is_no_number_is_ignored", 64, -1.0, 60},
};

class WindowCapTest : public ::testing::TestWithParam<CapCase> {};

TEST_P(WindowCapTest, a_window_fits_the_lead) {
  const CapCase& c = GetParam();
  EXPECT_EQ(CapWindowSeconds(c.length_s, c.bytes_per_second), c.capped_s);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowCapTest, ::testing::ValuesIn(kCapCases),
                         [](const ::testing::TestParamInfo<CapCase>& info) {
                           return info.param.name;
                         });

TEST(LeadMeasure, counts_from_the_play_position_or_before_play_from_the_oldest_unit) {
  const double position = 100.0, oldest = 90.0, newest = 130.0;
  EXPECT_DOUBLE_EQ(MeasureLead(&position, &oldest, &newest, 7).ahead_seconds, 30.0);
  EXPECT_DOUBLE_EQ(MeasureLead(nullptr, &oldest, &newest, 7).ahead_seconds, 40.0);
  EXPECT_EQ(MeasureLead(nullptr, &oldest, &newest, 7).held_bytes, 7u);
  EXPECT_DOUBLE_EQ(MeasureLead(&position, &oldest, nullptr, 7).ahead_seconds, 0.0);
  const double later = 140.0;  // a seek beyond what is downloaded
  EXPECT_DOUBLE_EQ(MeasureLead(&later, &oldest, &newest, 7).ahead_seconds, 0.0);
}

}  // namespace
}  // namespace quorix::video
