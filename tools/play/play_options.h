// The command line of quorix-play: what to play, with which settings, for how long, and what to
// write afterwards. Parsing is pure (no player, no SDL), so every rule here holds before anything
// connects and a bad command line never starts a session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorix::play {

enum class PresentMode {
  kAuto,      // a window when a display is reachable, headless otherwise
  kWindow,    // --window
  kHeadless,  // --headless
};

// One --seek MS@SECONDS: at `at_seconds` after Play, seek the recording to `position_ms`.
struct SeekRequest {
  std::int64_t position_ms = 0;
  double at_seconds = 0;
};

struct PlayOptions {
  bool list_decoders = false;
  bool help = false;
  std::string stream_id;    // --stream; exactly one of the two ids is set unless listing
  std::string playback_id;  // --playback
  std::string key;
  std::string secret;
  std::string decoder;  // empty: OpenH264 when the machine lists it
  std::optional<std::uint16_t> gpu;
  std::uint16_t buffer_ms = 500;
  std::uint16_t volume = 100;  // percent; full scale, so the WAV holds the stream's own levels
  bool mute = false;
  std::optional<std::uint32_t> background;  // 0xAARRGGBB
  PresentMode present = PresentMode::kAuto;
  int width = 640;  // window size, pixels
  int height = 360;
  std::optional<double> seconds;   // play this long, then the summary; unset: until interrupted
  std::vector<SeekRequest> seeks;  // sorted by at_seconds
  // --pause SECONDS / --resume SECONDS: Pause, and Play again, at these times after Play (sorted).
  std::vector<double> pauses;
  std::vector<double> resumes;
  std::string snapshot_path;    // --snapshot FILE.png (absolute after parsing)
  std::string wav_path;         // --wav FILE.wav (absolute after parsing)
  double playing_timeout = 15;  // seconds to reach Playing before failing (--timeout)
};

enum class ParseOutcome { kOk, kUsageError };

// Parses argv[1..argc). On kUsageError `error` holds one line for the user. Relative output
// paths are made absolute against the current directory at parse time, because the player later
// works in a scratch directory of its own.
ParseOutcome ParsePlayOptions(int argc, const char* const* argv, PlayOptions* options,
                              std::string* error);

// The usage text, for stderr on a bad command line and stdout for --help.
const char* UsageText();

}  // namespace quorix::play
