/*
 * Turns play times and held bytes into a lead, tests it against a time and a byte limit, and
 * shortens the next window by the same limits.
 */
#include "video/present/playback_lead.h"

#include <algorithm>
#include <cmath>

namespace quorix::video {

bool LeadFull(const LeadState& state) {
  return state.ahead_seconds >= PlaybackLead::kLeadSeconds ||
         state.held_bytes >= PlaybackLead::kLeadBytes;
}

std::int64_t CapWindowSeconds(std::int64_t length_s, double bytes_per_second) {
  double cap = PlaybackLead::kLeadSeconds;
  if (bytes_per_second > 0.0 && std::isfinite(bytes_per_second)) {
    cap = std::min(cap, static_cast<double>(PlaybackLead::kLeadBytes) / bytes_per_second);
  }
  const auto whole = static_cast<std::int64_t>(std::floor(cap));
  // At 2 MiB/s the bytes last 32 s, so a length of 64 becomes 32; std::clamp needs the inner max
  // to keep its bounds ordered.
  return std::clamp<std::int64_t>(length_s, PlaybackLead::kMinWindowSeconds,
                                  std::max(whole, PlaybackLead::kMinWindowSeconds));
}

LeadState MeasureLead(const double* position_s, const double* oldest_s, const double* newest_s,
                      std::uint64_t held_bytes) {
  LeadState state;
  state.held_bytes = held_bytes;
  // Bytes still count without any times.
  if (newest_s == nullptr) return state;
  const double* from = position_s != nullptr ? position_s : oldest_s;
  if (from == nullptr) return state;
  state.ahead_seconds = std::max(0.0, *newest_s - *from);
  return state;
}

}  // namespace quorix::video
