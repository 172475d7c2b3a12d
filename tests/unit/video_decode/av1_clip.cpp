/*
 * Makes AV1 test clips, each a list of OBUs plus reference pictures, and splits or regroups such
 * lists. MakeAv1Clip asks a process-wide cache first; on a miss it runs a shell script into a
 * scratch directory or, under Windows, reads files prepared on the host. Either way the stream
 * file goes through SplitObus, and TemporalUnits can join the result again, finding the delimiters
 * with ObuType. Lookup and insertion share one unlocked map, so calls must come from one thread at
 * a time.
 */
#include "av1_clip.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "h264_clip.h"

namespace quorix::video::testing {

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty vector, so a missing stream ends up as a clip
// without OBUs.
std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Serves as cache key and, under Windows, as part of the file name, so every field of the spec has
// to appear: 96x64-8-4-rav1e-yuv420p.
std::string Identity(const Av1ClipSpec& spec) {
  std::ostringstream identity;
  identity << spec.width << "x" << spec.height << "-" << spec.frames << "-" << spec.fps << "-"
           << spec.encoder << "-" << spec.pix_fmt;
  return identity.str();
}

#if !defined(_WIN32)
// One scratch directory per test process (ctest runs processes in parallel), removed at exit.
struct Scratch {
  fs::path directory = fs::temp_directory_path() /
                       ("quorix-av1-clips-" + std::to_string(static_cast<long>(getpid())));
  Scratch() { fs::create_directories(directory); }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  }
};

std::string Quote(const std::string& text) { return "'" + text + "'"; }
#else
// Under Wine no host tool can run: the runner made the clips on the host beforehand
// (tests/windows/make_video_clips.sh av1) into QUORIX_WINE_SCRATCH, as av1-<identity>.obu/.yuv.
fs::path HostClipBase(const std::string& identity) {
  const char* directory = std::getenv("QUORIX_WINE_SCRATCH");
  return fs::path(directory != nullptr ? directory : ".") / ("av1-" + identity);
}
#endif

}  // namespace

std::vector<std::vector<std::uint8_t>> SplitObus(const std::vector<std::uint8_t>& stream) {
  std::vector<std::vector<std::uint8_t>> obus;
  std::size_t at = 0;
  while (at < stream.size()) {
    const std::uint8_t header = stream[at];
    const bool extension = (header >> 2) & 1;
    const bool has_size = (header >> 1) & 1;
    if (!has_size) break;
    std::size_t field = at + 1 + (extension ? 1 : 0);
    std::uint64_t size = 0;
    int shift = 0;
    bool ended = false;
    // leb128 holds seven bits per byte, lowest first: 0x81 0x01 gives 1 + (1 << 7) = 129. At most
    // eight bytes are read.
    while (field < stream.size() && shift < 56) {
      const std::uint8_t byte = stream[field++];
      size |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) {
        ended = true;
        break;
      }
    }
    // A terminated size field implies field <= stream.size(), so testing `ended` first keeps the
    // subtraction from wrapping.
    if (!ended || size > stream.size() - field) break;
    const std::size_t end = field + static_cast<std::size_t>(size);
    obus.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                      stream.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return obus;
}

int ObuType(const std::vector<std::uint8_t>& obu) {
  return obu.empty() ? -1 : (obu[0] >> 3) & 0x0F;
}

std::vector<std::vector<std::uint8_t>> TemporalUnits(
    const std::vector<std::vector<std::uint8_t>>& obus) {
  constexpr int kTemporalDelimiter = 2;
  std::vector<std::vector<std::uint8_t>> units;
  for (const std::vector<std::uint8_t>& obu : obus) {
    // A list that does not open with a delimiter still gets a first unit; back() needs one.
    if (units.empty() || ObuType(obu) == kTemporalDelimiter) units.emplace_back();
    units.back().insert(units.back().end(), obu.begin(), obu.end());
  }
  return units;
}

std::optional<Av1Clip> MakeAv1Clip(const Av1ClipSpec& spec) {
  if (!FfmpegAvailable()) return std::nullopt;
  static std::map<std::string, Av1Clip> made;
  const std::string identity = Identity(spec);
  if (auto found = made.find(identity); found != made.end()) return found->second;
  Av1Clip clip;
#if defined(_WIN32)
  const fs::path base = HostClipBase(identity);
  clip.obus = SplitObus(ReadWholeFile(base.string() + ".obu"));
  clip.reference = ReadWholeFile(base.string() + ".yuv");
  if (clip.obus.empty())
    std::fprintf(stderr, "clip av1-%s was not made on the host\n", identity.c_str());
#else
  static Scratch scratch;
  // The map grows with each new clip, failed ones included, so no file prefix is used twice.
  const fs::path prefix = scratch.directory / ("av1-" + std::to_string(made.size()));
  std::ostringstream command;
  command << Quote(QUORIX_VIDEO_FIXTURES_DIR "/make_av1_clip.sh") << " " << Quote(prefix.string())
          << " " << spec.width << " " << spec.height << " " << spec.frames << " " << spec.fps << " "
          << Quote(spec.encoder) << " " << Quote(spec.pix_fmt);
  if (std::system(command.str().c_str()) == 0) {
    clip.obus = SplitObus(ReadWholeFile(prefix.string() + ".obu"));
    clip.reference = ReadWholeFile(prefix.string() + ".yuv");
  }
#endif
  // A failed clip is stored too: later calls with the same spec get it back without another
  // attempt.
  made.emplace(identity, clip);
  return clip;
}

}  // namespace quorix::video::testing
