/*
 * Converts a file time to Unix milliseconds, answering 0 for unusable input.
 */
#include "stream/wall_clock.h"

namespace quorix::stream {

std::int64_t MillisecondsSince1970(std::uint64_t file_time_100ns, unsigned millisecond_field) {
  if (file_time_100ns < kFileTimeUnixEpoch || millisecond_field > 999) return 0;
  // Division drops the sub-second ticks; millisecond_field replaces them: 15000000 past the epoch
  // with 500 gives 1500.
  const std::uint64_t seconds = (file_time_100ns - kFileTimeUnixEpoch) / 10000000ULL;
  return static_cast<std::int64_t>(seconds * 1000ULL + millisecond_field);
}

}  // namespace quorix::stream
