#include "stream/playback_window.h"

#include <algorithm>
#include <cmath>

namespace quorix::stream {

namespace {

// 2^40 s windows are already far beyond any recording; the bound only keeps the integer
// conversion defined when the exponent was set to nonsense.
constexpr std::int32_t kExponentConversionLimit = 40;

}  // namespace

WindowSelection SelectPlaybackWindow(PlaybackWindow& window) {
  const std::int32_t u = std::clamp(window.exponent, 0, kExponentConversionLimit);
  const auto v = static_cast<std::int64_t>(std::pow(2.0, u));
  std::int64_t length_s = 4 * v;
  if (window.max_length_s > 0) length_s = std::min(length_s, window.max_length_s);
  // Whole seconds, rounded up, computed in single precision as the service does.
  const auto duration_s =
      static_cast<std::int64_t>(std::ceil(static_cast<float>(window.duration_ms) / 1000.0f));

  // The cap applies to the next request; this one still uses the grown exponent, so windows run
  // 8 ... 1024 s and then 2048 s every time (the exponent grows to 9 after each window).
  if (window.exponent >= kMaxWindowExponent) window.exponent = kMaxWindowExponent;

  if (window.duration_ms == 0) {
    window.start_s = length_s;
    window.end_s = length_s;
    window.start_operator = kStartOperatorFirstWindow;
    window.start_value_ms = 0;
    window.end_operator = kEndOperator;
    window.end_value_ms = length_s * 1000;
    return WindowSelection::kFirstWindow;
  }

  window.end_s = std::min(window.start_s + length_s, duration_s);
  if (window.start_s >= duration_s) return WindowSelection::kEndOfRecording;
  window.start_operator = kStartOperatorLaterWindow;
  window.start_value_ms = window.start_s * 1000;
  window.end_operator = kEndOperator;
  window.end_value_ms = window.end_s * 1000;
  return WindowSelection::kNextWindow;
}

bool PlaybackWindowAtEnd(const PlaybackWindow& window) {
  if (window.duration_ms <= 0) return false;
  const auto duration_s =
      static_cast<std::int64_t>(std::ceil(static_cast<float>(window.duration_ms) / 1000.0f));
  return window.start_s >= duration_s;
}

void WriteSeekLine(std::FILE* out, const PlaybackWindow& window) {
  if (out == nullptr) return;
  std::fprintf(out, "seek %lld to %lld\n", static_cast<long long>(window.start_s),
               static_cast<long long>(window.end_s));
  std::fflush(out);
}

}  // namespace quorix::stream
