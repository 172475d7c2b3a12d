/*
 * Produces H.264 streams for tests, cuts them into NAL units and checks the order and timestamps
 * of decoded pictures. Clips come from a script run through the shell, or on Windows from files
 * prepared beforehand, and are cached for the life of the process; other streams come from
 * OpenH264's encoder. SplitAnnexB gives every unit a 4-byte start code, which NalType and
 * therefore DisplayRanks depend on. CheckSliceStamps recomputes the stamps of SliceStamp, so the
 * two must change together.
 */
#include "h264_clip.h"

#include <wels/codec_api.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace quorix::video::testing {

namespace {

namespace fs = std::filesystem;

// One scratch directory per test process; ctest runs test processes in parallel.
const fs::path& ScratchDirectory() {
  static const fs::path directory = [] {
    fs::path path = fs::temp_directory_path() /
                    ("quorix-video-clips-" + std::to_string(static_cast<long>(getpid())));
    fs::create_directories(path);
    return path;
  }();
  return directory;
}

// Removes the scratch directory at exit. It keeps its own copy of the path: the static path
// object may already be destroyed when this runs.
struct ScratchCleanup {
  // Initialising this member also creates the directory if nothing has asked for it yet.
  fs::path directory = ScratchDirectory();
  ~ScratchCleanup() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor. A second
    // cleanup object finding the directory already gone does no harm.
    fs::remove_all(directory, ignored);
  }
};

// A file that cannot be opened reads as empty, which is how a missing clip shows up to callers.
std::vector<std::uint8_t> ReadWholeFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

#if !defined(_WIN32)
std::string Quote(const std::string& text) { return "'" + text + "'"; }
#else
// Under Wine no host tool can run: the Wine runner made the clips on the host beforehand
// (tests/windows/make_video_clips.sh) into the directory it names in QUORIX_WINE_SCRATCH, each
// as clip-<identity>.h264 and .yuv with every character but [A-Za-z0-9=.,+-] turned into '_'.
const char* HostClipDirectory() {
  const char* directory = std::getenv("QUORIX_WINE_SCRATCH");
  return directory != nullptr && *directory != '\0' ? directory : nullptr;
}

// Needs a non-null HostClipDirectory(), which MakeH264Clip checks first through FfmpegAvailable.
// An identity ending in "bframes=3:b-pyramid=normal" is looked up as "bframes=3_b-pyramid=normal",
// since ':' is not a kept character.
H264Clip ReadHostClip(const std::string& identity) {
  std::string name = "clip-" + identity;
  for (char& c : name) {
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '=' || c == '.' || c == ',' || c == '+' || c == '-';
    if (!kept) c = '_';
  }
  const fs::path base = fs::path(HostClipDirectory()) / name;
  H264Clip clip;
  clip.stream = ReadWholeFile(base.string() + ".h264");
  clip.reference = ReadWholeFile(base.string() + ".yuv");
  // An empty stream fails the caller's checks; this names the clip the host must make.
  if (clip.stream.empty()) std::fprintf(stderr, "clip %s was not made on the host\n", name.c_str());
  return clip;
}
#endif

}  // namespace

bool FfmpegAvailable() {
#if defined(_WIN32)
  return HostClipDirectory() != nullptr;
#else
  // The shell is asked once per process; later calls reuse the answer.
  static const bool available = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  return available;
#endif
}

std::optional<H264Clip> MakeH264Clip(const ClipSpec& spec) {
  if (!FfmpegAvailable()) return std::nullopt;
  static std::map<std::string, H264Clip> made;
  std::ostringstream identity;
  // Every field of the spec goes into the key, or two different clips would share one entry. On
  // Windows the key also names the host's files, so its format must match theirs.
  identity << spec.width << "x" << spec.height << "-" << spec.frames << "-" << spec.fps << "-"
           << spec.profile << "-" << spec.x264_params;
  if (auto found = made.find(identity.str()); found != made.end()) return found->second;
#if defined(_WIN32)
  return made.emplace(identity.str(), ReadHostClip(identity.str())).first->second;
#else
  static ScratchCleanup cleanup;

  // Each clip made adds one entry to the map, failed ones included, so its size is an unused
  // number: clip0, then clip1.
  const fs::path prefix = ScratchDirectory() / ("clip" + std::to_string(made.size()));
  std::ostringstream command;
  command << Quote(QUORIX_VIDEO_FIXTURES_DIR "/make_h264_clip.sh") << " " << Quote(prefix.string())
          << " " << spec.width << " " << spec.height << " " << spec.frames << " " << spec.fps << " "
          << Quote(spec.profile);
  // Without extra parameters the script gets six arguments, not an empty seventh.
  if (!spec.x264_params.empty()) command << " " << Quote(spec.x264_params);
  H264Clip clip;
  if (std::system(command.str().c_str()) == 0) {
    clip.stream = ReadWholeFile(prefix.string() + ".h264");
    clip.reference = ReadWholeFile(prefix.string() + ".yuv");
  }
  // A failed run is cached too, as an empty clip, so the same spec is not tried again in this
  // process.
  made.emplace(identity.str(), clip);
  return clip;
#endif
}

#if !defined(_WIN32)
std::vector<std::uint8_t> DecodeWithFfmpeg(const std::vector<std::uint8_t>& stream) {
  static ScratchCleanup cleanup;
  static int count = 0;
  const fs::path prefix = ScratchDirectory() / ("decode" + std::to_string(count++));
  {
    // The inner scope closes the file, flushing it to disk before ffmpeg opens it.
    std::ofstream out(prefix.string() + ".h264", std::ios::binary);
    out.write(reinterpret_cast<const char*>(stream.data()),
              static_cast<std::streamsize>(stream.size()));
  }
  // The passthrough mode keeps ffmpeg from repeating or dropping pictures to hold a steady frame
  // rate, which would break a picture-by-picture comparison.
  const std::string command =
      "ffmpeg -nostdin -v error -y -threads 1 -i " + Quote(prefix.string() + ".h264") +
      " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p " + Quote(prefix.string() + ".yuv");
  if (std::system(command.c_str()) != 0) return {};
  return ReadWholeFile(prefix.string() + ".yuv");
}
#endif

std::vector<std::vector<std::uint8_t>> SplitAnnexB(const std::vector<std::uint8_t>& stream) {
  // Offsets of the first byte after each 00 00 01.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    // The next unit's start minus 3 is where its 00 00 01 begins; the loop then drops the zeros
    // before that. In 00 00 00 01 67 42 00 00 00 01 68 the starts are 4 and 10, so end goes from 7
    // to 6 and the unit is 67 42.
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) --end;
    // Nothing but zeros between two start codes makes no unit.
    if (end == starts[k]) continue;
    std::vector<std::uint8_t> unit = {0, 0, 0, 1};
    unit.insert(unit.end(), stream.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                stream.begin() + static_cast<std::ptrdiff_t>(end));
    units.push_back(std::move(unit));
  }
  return units;
}

// Stamps each slice with its number, notes the order in which the stamps come out, then inverts
// that list: an output order of 0, 2, 3, 1 gives the ranks 0, 3, 1, 2.
std::vector<std::size_t> DisplayRanks(const std::vector<std::vector<std::uint8_t>>& units) {
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return {};
  int trace = WELS_LOG_QUIET;
  decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  std::vector<std::size_t> order;  // slice indices in display order
  std::size_t slices = 0;
  if (decoder->Initialize(&param) == 0) {
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    for (const std::vector<std::uint8_t>& unit : units) {
      const int type = NalType(unit);
      SBufferInfo info{};
      // Stamps count from 1, leaving 0 for units that are not slices; the 1 is taken off again on
      // output.
      if (type == 1 || type == 5) info.uiInBsTimeStamp = ++slices;
      decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
      if (info.iBufferStatus == 1) order.push_back(info.uiOutYuvTimeStamp - 1);
    }
    // Pictures held back for reordering come out one per flush; there can be no more of them than
    // slices.
    for (std::size_t left = slices; left > 0; --left) {
      SBufferInfo info{};
      decoder->FlushFrame(planes, &info);
      if (info.iBufferStatus != 1) break;
      order.push_back(info.uiOutYuvTimeStamp - 1);
    }
    decoder->Uninitialize();
  }
  WelsDestroyDecoder(decoder);
  // The value `slices` marks a slice whose picture has not been seen; one left over makes the
  // whole result empty.
  std::vector<std::size_t> ranks(slices, slices);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // A picture stamped 0 has wrapped to a huge index by now and is dropped here.
    if (order[i] < slices) ranks[order[i]] = i;
  }
  for (std::size_t rank : ranks) {
    if (rank == slices) return {};
  }
  return ranks;
}

// Slices 0, 1 and 2 get 1000, 4003 and 7006.
std::uint32_t SliceStamp(std::size_t slice_index) {
  return 1000u + 3003u * static_cast<std::uint32_t>(slice_index);
}

std::string CheckSliceStamps(const std::vector<std::uint32_t>& out, std::size_t slices,
                             bool reordered, std::size_t may_miss) {
  std::ostringstream problems;
  // Adding may_miss on the left avoids an unsigned subtraction that could wrap. With 12 slices and
  // may_miss 2, 10 to 12 pictures pass.
  if (out.size() > slices || out.size() + may_miss < slices) {
    problems << out.size() << " pictures for " << slices << " slices; ";
  }
  std::map<std::uint32_t, int> seen;
  for (std::uint32_t stamp : out) ++seen[stamp];
  std::size_t stamped = 0;
  for (std::size_t k = 0; k < slices; ++k) {
    const auto found = seen.find(SliceStamp(k));
    const int count = found == seen.end() ? 0 : found->second;
    if (count > 1 || (count == 0 && may_miss == 0)) {
      problems << "slice " << k << "'s stamp came " << count << " times; ";
    }
    if (count > 0) ++stamped;
  }
  // Both sides count distinct stamps, so a stamp belonging to no slice makes `seen` the larger.
  if (stamped != seen.size()) problems << "stamps that no slice had; ";
  if (!out.empty() && out.front() != SliceStamp(0)) problems << "first picture not the key's; ";
  // Fewer than two pictures count as rising, so a reordered stream that yields so few is reported.
  bool rising = true;
  for (std::size_t i = 1; i < out.size(); ++i) rising = rising && out[i] > out[i - 1];
  if (reordered && rising) problems << "pictures came out in decoding order; ";
  return problems.str();
}

// Byte 4 follows the start code and its low five bits are the type: 0x65 gives 5, 0x67 gives 7.
int NalType(const std::vector<std::uint8_t>& unit) {
  return unit.size() < 5 ? -1 : (unit[4] & 0x1F);
}

// Odd sizes round the chroma planes up: 5x3 takes 15 + 2 * (3 * 2) = 27 bytes.
std::size_t I420Bytes(int width, int height) {
  const std::size_t chroma = static_cast<std::size_t>((width + 1) / 2) * ((height + 1) / 2);
  return static_cast<std::size_t>(width) * height + 2 * chroma;
}

// Width and height must be even, as the chroma planes are sized and strided by plain halving, and
// key_interval must not be 0.
std::vector<std::uint8_t> EncodeWithOpenH264(int width, int height, int frames, int key_interval) {
  std::vector<std::uint8_t> annexb;
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) return annexb;
  SEncParamBase param{};
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = 2000000;
  param.iRCMode = RC_QUALITY_MODE;
  param.fMaxFrameRate = 10;
  int trace = WELS_LOG_QUIET;
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  bool ok = encoder->Initialize(&param) == 0;
  std::vector<std::uint8_t> y(static_cast<std::size_t>(width * height));
  std::vector<std::uint8_t> u(y.size() / 4), v(y.size() / 4);
  for (int n = 0; ok && n < frames; ++n) {
    // A ramp that moves each picture, so a picture left over from before never passes for the next.
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c)
        y[r * width + c] = static_cast<std::uint8_t>(16 + (2 * c + r + 9 * n) % 200);
    }
    for (std::size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<std::uint8_t>(100 + (i + 3 * n) % 50);
      v[i] = static_cast<std::uint8_t>(150 - (i + 5 * n) % 50);
    }
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = width;
    picture.iPicHeight = height;
    picture.iStride[0] = width;
    picture.iStride[1] = picture.iStride[2] = width / 2;
    picture.pData[0] = y.data();
    picture.pData[1] = u.data();
    picture.pData[2] = v.data();
    picture.uiTimeStamp = n * 100;
    if (n % key_interval == 0) encoder->ForceIntraFrame(true);
    SFrameBSInfo info{};
    // A skipped frame counts as a failure, because the stream would then hold fewer pictures than
    // asked for.
    ok = encoder->EncodeFrame(&picture, &info) == cmResultSuccess &&
         info.eFrameType != videoFrameTypeSkip;
    for (int l = 0; ok && l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      int bytes = 0;
      // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the size to
      // copy.
      for (int k = 0; k < layer.iNalCount; ++k) bytes += layer.pNalLengthInByte[k];
      annexb.insert(annexb.end(), layer.pBsBuf, layer.pBsBuf + bytes);
    }
  }
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  // A failure partway discards what was already encoded, so callers get a complete stream or none.
  if (!ok) annexb.clear();
  return annexb;
}

std::vector<std::vector<std::uint8_t>> RenumberingStreamUnits(int second_width, int second_height) {
  std::vector<std::vector<std::uint8_t>> units = SplitAnnexB(EncodeWithOpenH264(64, 48, 12, 4));
  const std::vector<std::vector<std::uint8_t>> second =
      SplitAnnexB(EncodeWithOpenH264(second_width, second_height, 12, 4));
  if (units.empty() || second.empty()) return {};
  units.insert(units.end(), second.begin(), second.end());
  return units;
}

}  // namespace quorix::video::testing
