/*
 * Turns the command line into a PlayOptions, or into one error message for the first problem
 * found. Small parsers check one value each and write their result only on success.
 * ParsePlayOptions walks the words, collects everything in a local copy, then checks the rules
 * that span several options and sorts the timed actions for the play loop. Help and decoder
 * listing leave before the checks that ask for an id and keys. The code keeps no state between
 * calls.
 */
#include "play_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace quorix::play {

namespace {

// The decoder names the library accepts; anything else can never select a decoder.
constexpr std::string_view kDecoderNames[] = {"MFX_AV1",   "MFX_H264",   "AMF_AV1",  "AMF_H264",
                                              "NVDEC_AV1", "NVDEC_H264", "OpenH264", "DAV1D_AV1"};

// Accepts text only if strtoll uses all of it and the value lies in min to max, both included. The
// limit of 20 characters fits the longest long long, a sign and 19 digits.
bool ParseWhole(std::string_view text, long long min, long long max, long long* out) {
  if (text.empty() || text.size() > 20) return false;
  // strtoll needs a terminating zero, which a slice such as the "640" of "640x360" lacks.
  const std::string copy(text);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would
  // otherwise refuse a good number.
  errno = 0;
  const long long v = std::strtoll(copy.c_str(), &end, 10);
  // An end still at the start means no digits were found; an end short of the terminator means
  // trailing text, as in "12ms".
  if (errno != 0 || end == copy.c_str() || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// Like ParseWhole, but for fractions, with 0 as the fixed lower limit. Zero passes here, which
// suits a pause at the start; callers that need a positive time test for it themselves.
bool ParseSeconds(std::string_view text, double max, double* out) {
  if (text.empty() || text.size() > 32) return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  // strtod also reads "inf" and "nan". A NaN compares false with both limits, so only the isfinite
  // test keeps it out.
  if (errno != 0 || end == copy.c_str() || *end != '\0' || !std::isfinite(v) || v < 0 || v > max) {
    return false;
  }
  *out = v;
  return true;
}

// 0xAARRGGBB with or without the prefix; exactly eight hex digits so a forgotten alpha byte
// (0xRRGGBB, which would be fully transparent) is refused instead of silently drawn.
bool ParseColour(std::string_view text, std::uint32_t* out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  // Counted after the prefix is gone: "0xFF102030" leaves eight digits and passes, "0x102030"
  // leaves six and is refused.
  if (text.size() != 8) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    // Each digit moves the earlier ones up four bits, so eight digits fill the 32 bits exactly and
    // none is shifted out.
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *out = v;
  return true;
}

// Splits at the first x, so "640x360" gives 640 and 360, while "640x360x2" fails because "360x2"
// is not a whole number. Width and height are stored only once both are valid, so a refused size
// leaves them unchanged.
bool ParseSize(std::string_view text, int* width, int* height) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  long long w = 0, h = 0;
  if (!ParseWhole(text.substr(0, x), 16, 7680, &w) ||
      !ParseWhole(text.substr(x + 1), 16, 4320, &h)) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// The library takes ids of ASCII letters and digits only and drops any other without a word;
// refusing them here turns a silent endless retry into a message.
bool ValidId(std::string_view id, std::size_t max_length) {
  if (id.empty() || id.size() > max_length) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    // Explicit ranges keep the test independent of the locale and well defined for negative char
    // values, which isalnum is not.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

// Output paths are fixed while the starting directory is still current: a headless snapshot makes
// Play change into a scratch directory that is deleted at the end, and a relative path would end
// up there. If the path cannot be resolved, it is returned as given.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

}  // namespace

// The ranges and defaults in this text are written by hand, so a changed limit in the parser must
// be changed here too.
const char* UsageText() {
  return "usage: quorix-play (--stream ID | --playback ID) --key KEY --secret SECRET [options]\n"
         "       quorix-play --list-decoders\n"
         "options:\n"
         "  --decoder NAME         OpenH264, DAV1D_AV1, NVDEC_H264, NVDEC_AV1, MFX_H264, MFX_AV1,\n"
         "                         AMF_H264, AMF_AV1 (default: one listed for the stream's codec,\n"
         "                         the software one first)\n"
         "  --gpu N                index into the chosen decoder's GPUs (see --list-decoders)\n"
         "  --buffer-ms N          pre-buffering, 0 to 2000 ms (default 500)\n"
         "  --volume N             0 to 100 (default 100)\n"
         "  --mute                 start muted\n"
         "  --background 0xAARRGGBB  colour around the picture (default opaque black)\n"
         "  --window | --headless  draw into a window, or nowhere (default: window if a display\n"
         "                         is reachable)\n"
         "  --size WxH             window size in pixels (default 640x360)\n"
         "  --seconds N            play N seconds, print a summary and exit\n"
         "  --seek MS@SECONDS      recordings: seek to MS at SECONDS after start (repeatable)\n"
         "  --pause SECONDS        recordings: pause at SECONDS after start (repeatable)\n"
         "  --resume SECONDS       recordings: play again at SECONDS after start (repeatable)\n"
         "  --snapshot FILE.png    save the last picture drawn (headless) or shown (X11 or\n"
         "                         Windows window)\n"
         "  --wav FILE.wav         save the sound played (48 kHz stereo 16-bit; not on Windows)\n"
         "  --timeout N            seconds to reach Playing before giving up (default 15)\n"
         "exit status: 0 played, 1 runtime failure (no Playing state in time, a video codec\n"
         "that no decoder here decodes, output not written), 2 bad command line\n";
}

// Fills a local PlayOptions and moves it out only on success; on a usage error *options stays
// untouched and *error holds the message. A repeated option overwrites its earlier value, except
// that seeks, pauses and resumes add up.
ParseOutcome ParsePlayOptions(int argc, const char* const* argv, PlayOptions* options,
                              std::string* error) {
  PlayOptions o;
  bool window = false, headless = false;
  auto fail = [error](std::string message) {
    *error = std::move(message);
    return ParseOutcome::kUsageError;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Every option but the flags takes the next word as its value.
    const bool is_flag = arg == "--list-decoders" || arg == "--mute" || arg == "--window" ||
                         arg == "--headless" || arg == "--help" || arg == "-h";
    std::string_view value;
    if (!is_flag) {
      if (arg.substr(0, 2) != "--") return fail("unexpected argument '" + std::string(arg) + "'");
      if (i + 1 >= argc) return fail(std::string(arg) + " needs a value");
      // The next word is taken whatever it looks like, so a key or secret may itself begin with
      // dashes.
      value = argv[++i];
    }
    long long n = 0;
    if (arg == "--list-decoders")
      o.list_decoders = true;
    else if (arg == "--help" || arg == "-h")
      o.help = true;
    else if (arg == "--mute")
      o.mute = true;
    else if (arg == "--window")
      window = true;
    else if (arg == "--headless")
      headless = true;
    else if (arg == "--stream") {
      if (!ValidId(value, 64)) return fail("--stream needs 1 to 64 letters or digits");
      o.stream_id = value;
    } else if (arg == "--playback") {
      if (!ValidId(value, 128)) return fail("--playback needs 1 to 128 letters or digits");
      o.playback_id = value;
    } else if (arg == "--key") {
      if (value.empty() || value.size() > 256) return fail("--key needs 1 to 256 bytes");
      o.key = value;
    } else if (arg == "--secret") {
      if (value.empty() || value.size() > 256) return fail("--secret needs 1 to 256 bytes");
      o.secret = value;
    } else if (arg == "--decoder") {
      if (std::find(std::begin(kDecoderNames), std::end(kDecoderNames), value) ==
          std::end(kDecoderNames)) {
        return fail("unknown decoder '" + std::string(value) +
                    "' (names are case-sensitive; see --list-decoders)");
      }
      o.decoder = value;
    } else if (arg == "--gpu") {
      // The upper limit is the largest 16-bit value, so the cast below loses nothing.
      if (!ParseWhole(value, 0, 65535, &n)) return fail("--gpu needs a number from 0 to 65535");
      o.gpu = static_cast<std::uint16_t>(n);
    } else if (arg == "--buffer-ms") {
      if (!ParseWhole(value, 0, 2000, &n)) return fail("--buffer-ms needs a number from 0 to 2000");
      o.buffer_ms = static_cast<std::uint16_t>(n);
    } else if (arg == "--volume") {
      if (!ParseWhole(value, 0, 100, &n)) return fail("--volume needs a number from 0 to 100");
      o.volume = static_cast<std::uint16_t>(n);
    } else if (arg == "--background") {
      std::uint32_t colour = 0;
      if (!ParseColour(value, &colour))
        return fail("--background needs 0xAARRGGBB (eight hex digits)");
      o.background = colour;
    } else if (arg == "--size") {
      if (!ParseSize(value, &o.width, &o.height)) return fail("--size needs WxH, e.g. 640x360");
    } else if (arg == "--seconds") {
      double s = 0;
      if (!ParseSeconds(value, 86400, &s) || s <= 0)
        return fail("--seconds needs a number of seconds above 0");
      o.seconds = s;
    } else if (arg == "--timeout") {
      double s = 0;
      if (!ParseSeconds(value, 3600, &s) || s <= 0)
        return fail("--timeout needs a number of seconds above 0");
      o.playing_timeout = s;
    } else if (arg == "--seek") {
      const std::size_t at = value.find('@');
      SeekRequest seek;
      long long ms = 0;
      if (at == std::string_view::npos || !ParseWhole(value.substr(0, at), 0, 1LL << 50, &ms) ||
          !ParseSeconds(value.substr(at + 1), 86400, &seek.at_seconds)) {
        return fail("--seek needs MS@SECONDS, e.g. 8000@2.5");
      }
      seek.position_ms = ms;
      o.seeks.push_back(seek);
    } else if (arg == "--pause" || arg == "--resume") {
      double at = 0;
      if (!ParseSeconds(value, 86400, &at))
        return fail(std::string(arg) + " needs a number of seconds");
      (arg == "--pause" ? o.pauses : o.resumes).push_back(at);
    } else if (arg == "--snapshot") {
      // Five characters means at least one before the extension, and the test also keeps size() -
      // 4 from wrapping on shorter values.
      if (value.size() < 5 || value.substr(value.size() - 4) != ".png")
        return fail("--snapshot needs a FILE.png");
      o.snapshot_path = Absolute(std::string(value));
    } else if (arg == "--wav") {
      if (value.size() < 5 || value.substr(value.size() - 4) != ".wav")
        return fail("--wav needs a FILE.wav");
      o.wav_path = Absolute(std::string(value));
    } else {
      return fail("unknown option '" + std::string(arg) + "'");
    }
  }
  if (o.help) {
    *options = std::move(o);
    return ParseOutcome::kOk;
  }
  if (window && headless) return fail("--window and --headless exclude each other");
  if (window) o.present = PresentMode::kWindow;
  if (headless) o.present = PresentMode::kHeadless;
  if (o.list_decoders) {
    *options = std::move(o);
    return ParseOutcome::kOk;
  }
  // The two are equal when both ids are missing or both are given, and either case is an error.
  if (o.stream_id.empty() == o.playback_id.empty())
    return fail("give exactly one of --stream and --playback");
  if (o.key.empty() || o.secret.empty()) return fail("--key and --secret are required");
  if (!o.seeks.empty() && o.playback_id.empty())
    return fail("--seek works on recordings (--playback) only");
  if ((!o.pauses.empty() || !o.resumes.empty()) && o.playback_id.empty()) {
    return fail("--pause and --resume work on recordings (--playback) only");
  }
  if (o.gpu && o.decoder.empty())
    return fail("--gpu needs --decoder: the GPU index belongs to a decoder");
  if (o.seconds) {
    for (const SeekRequest& s : o.seeks) {
      // The play loop tests the time limit before it handles seeks, so with --seconds 10 a seek at
      // 10 would never run.
      if (s.at_seconds >= *o.seconds) return fail("--seek time lies beyond --seconds");
    }
    for (const std::vector<double>* times : {&o.pauses, &o.resumes}) {
      for (double at : *times) {
        if (at >= *o.seconds) return fail("--pause or --resume time lies beyond --seconds");
      }
    }
  }
  // The play loop walks each list with one index and stops at the first entry not yet due;
  // unsorted, a pause at 8 listed before one at 2 would hold the latter back until 8.
  std::sort(o.pauses.begin(), o.pauses.end());
  std::sort(o.resumes.begin(), o.resumes.end());
  // Stable, so that seeks set for the same time run in the order they were given.
  std::stable_sort(o.seeks.begin(), o.seeks.end(), [](const SeekRequest& a, const SeekRequest& b) {
    return a.at_seconds < b.at_seconds;
  });
  *options = std::move(o);
  return ParseOutcome::kOk;
}

}  // namespace quorix::play
