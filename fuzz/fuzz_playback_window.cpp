// libFuzzer: the recording window's life as the session drives it, with any values a seek or a
// description could bring: selections, advances after complete windows, early ends that pass
// damage, new durations and seeks, in any order. Every step must stay defined (UBSan) and a window
// that is asked for must run forwards.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "quiet_stdout.h"
#include "stream/playback_window.h"

using namespace quorix::stream;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quorix::fuzz::QuietStdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  PlaybackWindow window;
  window.duration_ms = in.ConsumeIntegral<std::int64_t>();
  window.start_s = in.ConsumeIntegral<std::int64_t>();
  WindowDamage damage;
  bool selected = false;
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
      case 0: {
        const WindowSelection outcome = SelectPlaybackWindow(window);
        selected = outcome != WindowSelection::kEndOfRecording;
        if (outcome == WindowSelection::kNextWindow &&
            (window.end_s <= window.start_s || window.end_value_ms < window.start_value_ms)) {
          __builtin_trap();
        }
        if (window.exponent > kMaxWindowExponent) __builtin_trap();
        break;
      }
      case 1:
        // A complete window moves the start to its end (only after a selection, as reception
        // follows a request).
        if (selected) {
          window.start_s = window.end_s;
          window.exponent += 1;
          damage = WindowDamage{};
          selected = false;
        }
        break;
      case 2: {
        const std::int64_t start = window.start_s;
        const std::int64_t end = window.end_s;
        const bool passed = PassRepeatedDamage(window, damage, in.ConsumeIntegral<int>(),
                                               in.ConsumeIntegral<std::int64_t>());
        if (passed && (window.start_s < start || (end >= start && window.start_s > end))) {
          __builtin_trap();
        }
        break;
      }
      case 3:
        window.duration_ms = in.ConsumeIntegral<std::int64_t>();
        break;
      case 4:
        window.exponent = 1;
        window.start_s = in.ConsumeIntegral<std::int64_t>();
        window.end_s = 0;
        damage = WindowDamage{};
        selected = false;
        break;
    }
  }
  return 0;
}
