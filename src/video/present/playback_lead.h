// How far ahead of its play position a recording is downloaded. Memory and download follow this
// lead, never the recording's length or bit rate:
//  - the lead is 60 s of media or 64 MiB of encoded data held by both pipelines, whichever comes
//    first (a minute covers any seek a viewer makes by ear; 64 MiB holds that minute up to about
//    8 Mbit/s, and bounds it beyond);
//  - reading from the connection pauses while the lead is full (the service's send then waits on
//    TCP) and goes on as the play position moves; a paused player therefore stops downloading
//    once its lead is full;
//  - the next window is asked for only when the lead is not full;
//  - a window keeps the request's form (whole seconds, 4 * 2^k growing), but its length is
//    capped to what the lead holds: at most the lead's seconds, and at most what the lead's bytes
//    hold at the recording's measured byte rate, and never under 4 s;
//  - behind the play position each pipeline keeps a seek-back horizon of 5 s (the pictures back
//    to a key picture at or before it), and releases the rest.
//
// Pure functions and plain values: no thread, no lock.
#pragma once

#include <cstdint>

namespace quorix::video {

struct PlaybackLead {
  static constexpr double kLeadSeconds = 60.0;
  static constexpr std::uint64_t kLeadBytes = 64ull * 1024 * 1024;
  static constexpr std::int64_t kMinWindowSeconds = 4;
};

// What a recording holds ahead of its play position right now.
struct LeadState {
  double ahead_seconds = 0.0;    // newest downloaded play time minus the play position (>= 0)
  std::uint64_t held_bytes = 0;  // encoded bytes both pipelines hold, ahead and behind
};

// Whether the lead is full: reading pauses and no next window is asked for.
bool LeadFull(const LeadState& state);

// The window length to ask for: `length_s` (4 * 2^k) capped to the lead. `bytes_per_second` is the
// recording's measured encoded rate (0 while unknown: only the seconds cap applies).
std::int64_t CapWindowSeconds(std::int64_t length_s, double bytes_per_second);

// The lead from what the pipelines report, in seconds on the recording's timeline. `position_s`
// is the play position, absent before anything played (the lead then counts from the oldest
// held unit, `oldest_s`); `newest_s` is the newest downloaded play time, absent when nothing is
// held.
LeadState MeasureLead(const double* position_s, const double* oldest_s, const double* newest_s,
                      std::uint64_t held_bytes);

}  // namespace quorix::video
