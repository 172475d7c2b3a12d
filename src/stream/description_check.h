// The checks a parsed session description must pass before anything of it is applied: every
// value that later enters arithmetic (the recording's duration, the time ranges, the packet
// indexes) lies in the range the pipelines compute with, and the description announces at least
// one stream this player can receive, with nothing in it that it cannot. A description that fails
// fails the attempt, which is then retried like any other failed attempt.
//
// Thread: the network thread; pure.
#pragma once

#include <cstdint>

#include "stream/session_description.h"

namespace quorix::stream {

// A recording up to 2^40 ms (about 34 years) long.
inline constexpr std::int64_t kMaxRecordingDurationMs = std::int64_t{1} << 40;
// Timeline values in RTP clock ticks (90 kHz video, 48 kHz audio): up to 2^48, about 99 years of
// video, so that any sum or difference of two of them, or with a 32-bit RTP step, stays far
// inside 64 bits.
inline constexpr std::int64_t kMaxTimelineTicks = std::int64_t{1} << 48;
// SRTP packet indexes are 48-bit.
inline constexpr std::int64_t kMaxPacketIndex = (std::int64_t{1} << 48) - 1;

enum class DescriptionCheck {
  kUsable,
  kNoUsableStream,  // no media, or a media section of an unknown type or encoding
  kOutOfRange,      // a duration, time range or packet index outside its range
};

DescriptionCheck CheckDescription(const SessionDescription& description);

}  // namespace quorix::stream
