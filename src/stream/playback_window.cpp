#include "stream/playback_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorix::stream {

namespace {

// 2^40 s windows are already far beyond any recording; the bound only keeps the integer
// conversion defined when the exponent was set to nonsense.
constexpr std::int32_t kExponentConversionLimit = 40;

// Window bounds come from a seek and from the description's duration: a hostile or absurd value
// saturates at the ends of the range instead of overflowing.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

std::int64_t SecondsToMilliseconds(std::int64_t seconds) {
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::clamp(seconds, -kLimit, kLimit) * 1000;
}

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
    // The first window starts at the recording's start. The start moves to the window's end only
    // once the window is complete (RecordingWindow::Advance), so a first window cut short is asked
    // for again rather than lost.
    window.start_s = 0;
    window.end_s = length_s;
    window.start_operator = kStartOperatorFirstWindow;
    window.start_value_ms = 0;
    window.end_operator = kEndOperator;
    window.end_value_ms = SecondsToMilliseconds(length_s);
    return WindowSelection::kFirstWindow;
  }

  // A recording has no time before its start.
  window.start_s = std::max<std::int64_t>(window.start_s, 0);
  window.end_s = std::min(SaturatingAdd(window.start_s, length_s), duration_s);
  if (window.start_s >= duration_s) return WindowSelection::kEndOfRecording;
  window.start_operator = kStartOperatorLaterWindow;
  window.start_value_ms = SecondsToMilliseconds(window.start_s);
  window.end_operator = kEndOperator;
  window.end_value_ms = SecondsToMilliseconds(window.end_s);
  return WindowSelection::kNextWindow;
}

bool PassRepeatedDamage(PlaybackWindow& window, WindowDamage& last, int reason,
                        std::int64_t reached_s) {
  reached_s = std::max<std::int64_t>(reached_s, 0);
  const bool repeated = last.known && last.start_s == window.start_s && last.reason == reason &&
                        last.reached_s == reached_s;
  if (!repeated) {
    last = WindowDamage{true, window.start_s, reason, reached_s};
    return false;
  }
  last = WindowDamage{};
  // Saturating: a start near the top of the range stays at the window's end.
  std::int64_t room = 0;
  if (window.end_s > window.start_s &&
      __builtin_sub_overflow(window.end_s, window.start_s, &room)) {
    room = std::numeric_limits<std::int64_t>::max();
  }
  const std::int64_t step = reached_s < room ? reached_s + 1 : room;
  window.start_s += std::max<std::int64_t>(step, 0);
  return true;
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
