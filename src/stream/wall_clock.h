// The request timestamp: UTC milliseconds since 1970-01-01 00:00:00, made from a system time as
// whole seconds of its file time (100-ns units since 1601) plus its millisecond field. The same
// value is written into every request payload and read by the audio pipeline. Pure function.
#pragma once

#include <cstdint>

namespace quorix::stream {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

// Returns (file_time - epoch) / 10^7 * 1000 + millisecond_field, or 0 when the file time lies
// before 1970 or the millisecond field is not 0..999 (the time could not be converted).
std::int64_t MillisecondsSince1970(std::uint64_t file_time_100ns, unsigned millisecond_field);

}  // namespace quorix::stream
