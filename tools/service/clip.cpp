/*
 * Turns elementary streams into a Clip: LoadClip picks the codec by file extension and reads the
 * bytes, and MakeClip splits them into units, marks where decoding can start and works out the
 * timing. Video is timed in 90 kHz ticks and audio in 48 kHz samples. DecodableStartAtOrBefore
 * relies on what MakeClip sets up: a nonzero frame_ticks and one starts_decoding entry per video
 * unit.
 */
#include "clip.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "annexb_reader.h"
#include "obu_reader.h"

namespace quorix::service {
namespace {

// Clips are held in memory for the service's whole run; anything larger is not a test clip.
constexpr std::uintmax_t kMaxClipFileBytes = 512u * 1024 * 1024;

bool ReadFile(const std::string& path, Bytes* out, std::string* error) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    *error = "cannot open " + path;
    return false;
  }
  // The size is checked before reading, so an oversized file never takes up memory.
  if (size > kMaxClipFileBytes) {
    *error = path + " is larger than 512 MiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The match is case-sensitive, so ".OBU" is not ".obu". The length test keeps the subtraction from
// wrapping when the name is shorter than the suffix.
bool EndsWith(const std::string& s, const char* suffix) {
  const std::string t(suffix);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

std::shared_ptr<const Clip> MakeClip(VideoCodec codec, const Bytes& video_stream,
                                     const Bytes& audio_file, double fps, std::string* error) {
  auto clip = std::make_shared<Clip>();
  // Written as a negated range so that NaN, which fails both comparisons, is rejected too.
  if (!(fps > 0.5 && fps <= 240)) {
    *error = "frames per second out of range";
    return nullptr;
  }
  // Rounded to whole ticks: 25 fps gives 3600 and 29.97 fps gives 3003. The upper limit of 240 fps
  // keeps the result at 375 or more, so later divisions by it are valid.
  clip->frame_ticks = static_cast<std::uint32_t>(std::lround(90000.0 / fps));
  clip->codec = codec;
  if (codec == VideoCodec::kH264) {
    clip->video = GroupAccessUnits(SplitAnnexB(video_stream));
    for (const auto& au : clip->video) {
      for (const Bytes& nal : au) {
        // NAL type 7 is a sequence parameter set and 8 a picture parameter set. Reading nal[0] is
        // valid because SplitAnnexB drops empty units.
        if ((nal[0] & 0x1F) == 7 && clip->sps.empty()) clip->sps = nal;
        if ((nal[0] & 0x1F) == 8 && clip->pps.empty()) clip->pps = nal;
      }
    }
    if (clip->video.empty()) {
      *error = "no NAL units in the H.264 stream";
      return nullptr;
    }
  } else if (codec == VideoCodec::kAv1) {
    auto obus = SplitObus(video_stream);
    if (!obus || obus->empty()) {
      *error = "not an AV1 OBU stream with size fields";
      return nullptr;
    }
    clip->video = GroupTemporalUnits(std::move(*obus));
  }
  if (!audio_file.empty()) {
    auto packets = ReadOpusPackets(audio_file);
    if (!packets) {
      *error = "not an Ogg Opus file or Opus packet file";
      return nullptr;
    }
    clip->audio = std::move(*packets);
  }
  for (const auto& unit : clip->video) {
    bool starts = false;
    for (const Bytes& part : unit) {
      // The H.264 type is the low five bits of the first byte, so 0x65 gives 5, an IDR slice. One
      // such part is enough to mark the whole unit.
      starts = starts || (codec == VideoCodec::kH264 ? (part[0] & 0x1F) == 5 : ObuType(part) == 1);
    }
    clip->starts_decoding.push_back(starts);
  }
  std::uint64_t samples = 0;
  for (const OpusPacket& p : clip->audio) {
    // Each packet starts at the sum of the lengths before it: packets of 960 samples start at 0,
    // 960 and 1920.
    clip->audio_starts.push_back(samples);
    samples += p.samples;
  }
  if (clip->has_video()) {
    clip->period_ticks = static_cast<std::uint64_t>(clip->video.size()) * clip->frame_ticks;
  } else if (clip->has_audio()) {
    // Multiplying first keeps the precision: 960 samples become 1800 ticks, whereas 90000 / 48000
    // alone would truncate to 1.
    clip->period_ticks = samples * 90000 / 48000;
  }
  if (clip->period_ticks == 0) {
    *error = "the clip has neither video nor audio";
    return nullptr;
  }
  return clip;
}

// Counts units across loops and reduces them to the clip only for the lookup. With 100 units of
// 3600 ticks and starts at 0, 25, 50 and 75, tick 460000 lies in unit 127, which is clip unit 27;
// two steps back is unit 125, so the result is 450000. The search covers one loop at most and
// never goes below unit 0.
std::uint64_t Clip::DecodableStartAtOrBefore(std::uint64_t ticks) const {
  if (!has_video()) return ticks;
  const std::uint64_t n = ticks / frame_ticks;  // the unit playing at `ticks`
  for (std::uint64_t back = 0; back < video.size() && back <= n; ++back) {
    if (starts_decoding[(n - back) % video.size()]) return (n - back) * frame_ticks;
  }
  return ticks;
}

std::shared_ptr<const Clip> LoadClip(const std::string& video_path, const std::string& audio_path,
                                     double fps, std::string* error) {
  Bytes video, audio;
  VideoCodec codec = VideoCodec::kNone;
  if (!video_path.empty()) {
    if (EndsWith(video_path, ".obu")) {
      codec = VideoCodec::kAv1;
    } else if (EndsWith(video_path, ".h264") || EndsWith(video_path, ".264")) {
      codec = VideoCodec::kH264;
    } else {
      *error = "unknown video file type: " + video_path;
      return nullptr;
    }
    if (!ReadFile(video_path, &video, error)) return nullptr;
  }
  if (!audio_path.empty() && !ReadFile(audio_path, &audio, error)) return nullptr;
  // With both paths empty the codec is still kNone, and MakeClip rejects the clip for having
  // neither video nor audio.
  return MakeClip(codec, video, audio, fps, error);
}

}  // namespace quorix::service
