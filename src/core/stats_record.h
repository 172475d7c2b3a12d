// The statistics record the session fills and the player core turns into QuorixPlayerStats
// objects or C callback blocks.
//
// Ownership: the session (PullStream) owns one record and hands its address to the on_stats hook;
// the core reads it only during that call. The network thread writes it for Reset and Established,
// the statistics thread for Periodic.
#pragma once

#include <quorix/player/player.h>

#include <cstddef>
#include <cstdint>

// Kind argument of the on_stats hook.
enum StatsReportKind : int {
  kStatsEstablished = 0,  // once per successful session attempt, after the description was parsed
  kStatsReset = 1,        // before every attempt, after the record and the byte counter were zeroed
  kStatsPeriodic = 2,     // about every 1000 ms while a media session is established
};

// The audio part and the video part are the very C callback blocks, so the event handler copies
// each part whole and a field added to one can never drift from the other.
struct StreamStatsRecord {
  float media_time = 0;                 // seconds, rounded down to whole seconds
  std::int64_t received_bytes = 0;      // since the previous periodic report
  float buffered_time = 0;              // milliseconds received but not yet presented
  std::uint8_t has_audio = 0;           // 0 or 1: the description has an audio section
  std::uint8_t has_video = 0;           // 0 or 1: the description has a video section
  QuorixPlayerAudioStatsBlock audio{};  // codec name "Opus" or empty; channels; Hz; dropped
  QuorixPlayerVideoStatsBlock video{};  // codec name "H.264"/"AV1"/empty; sizes in pixels; ...
};

// The binary form of the C blocks is part of the C interface: little-endian, natural alignment.
static_assert(offsetof(QuorixPlayerAudioStatsBlock, codec_name) == 0);
static_assert(offsetof(QuorixPlayerAudioStatsBlock, channels) == 256);
static_assert(offsetof(QuorixPlayerAudioStatsBlock, sample_rate) == 260);
static_assert(offsetof(QuorixPlayerAudioStatsBlock, dropped_packets) == 264);
static_assert(sizeof(QuorixPlayerAudioStatsBlock) == 272);
static_assert(offsetof(QuorixPlayerVideoStatsBlock, codec_name) == 0);
static_assert(offsetof(QuorixPlayerVideoStatsBlock, width) == 256);
static_assert(offsetof(QuorixPlayerVideoStatsBlock, height) == 260);
static_assert(offsetof(QuorixPlayerVideoStatsBlock, render_width) == 264);
static_assert(offsetof(QuorixPlayerVideoStatsBlock, render_height) == 268);
static_assert(offsetof(QuorixPlayerVideoStatsBlock, dropped_frames) == 272);
static_assert(offsetof(QuorixPlayerVideoStatsBlock, frame_rate) == 280);
static_assert(sizeof(QuorixPlayerVideoStatsBlock) == 288);
static_assert(offsetof(StreamStatsRecord, media_time) == 0);
static_assert(offsetof(StreamStatsRecord, received_bytes) == 8);
static_assert(offsetof(StreamStatsRecord, buffered_time) == 16);
static_assert(offsetof(StreamStatsRecord, has_audio) == 20);
static_assert(offsetof(StreamStatsRecord, has_video) == 21);
static_assert(offsetof(StreamStatsRecord, audio) == 24);
static_assert(offsetof(StreamStatsRecord, video) == 24 + sizeof(QuorixPlayerAudioStatsBlock));
