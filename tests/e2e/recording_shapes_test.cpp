// Recordings of the shapes other encoders and other sources give, played with quorix-play and
// checked against ffmpeg's decode: four slices per picture, a key frame only every 10 s, no sound
// at all, and sound shorter than the pictures. A table of seek sequences (forward, backward past
// what is kept, to 0, several in a row, to the end and past it) ends each run paused, so the
// picture stands at the sound's position: the snapshot must be the clip's frame at the position
// the WAV's last sound tells (the sound is a chirp whose frequency names its time), within two
// frames. Every run asks for each window once; a run that reaches the end of its recording says
// so and exits 0 without asking for anything more.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quorix::e2e {
namespace {

constexpr int kFps = 25;
constexpr int kWidth = 320, kHeight = 180;
constexpr int kSampleRate = 48000;
// The chirp: 300 Hz at 0 s, rising 400 Hz per second.
constexpr double kChirpStart = 300, kChirpRise = 400;

struct ClipShape {
  const char* name;
  double seconds;        // of pictures; the recording is as long
  const char* x264;      // x264 parameters
  int gop;               // key frame interval, pictures
  double sound_seconds;  // 0: no sound
  // x264's high profile with its own defaults (B-frames, so pictures arrive out of display
  // order, CABAC, several reference pictures); otherwise baseline without B-frames.
  bool high = false;
};

const ClipShape kShapes[] = {
    {"slices", 6, "slices=4", 25, 6},
    {"longgop", 14, "slices=1:scenecut=0", 250, 14},
    {"nosound", 6, "slices=1", 25, 0},
    // Sound for half of the pictures: the recording is the clip twice, so its sound has a gap in
    // the middle and ends 3 s before the pictures.
    {"shortsound", 6, "slices=1", 25, 3},
    {"bframes", 6, "slices=1", 25, 6, true},
};

struct Clip {
  std::string dir;
  std::vector<std::uint8_t> rgb;  // ffmpeg's decode, every frame
  std::size_t frames() const { return rgb.size() / (kWidth * kHeight * 3); }
};

bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {QUORIX_E2E_FFMPEG, "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, 300).exit_code == 0;
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
}

// The clips and their decode, made once per run of this program.
const Clip* ClipFor(const ClipShape& shape, std::string* error) {
  static std::mutex lock;
  static std::map<std::string, Clip> made;
  std::lock_guard<std::mutex> guard(lock);
  auto found = made.find(shape.name);
  if (found != made.end()) return &found->second;
  Clip clip;
  // Kept in the build tree's work folder between runs (each test case runs as a process of its
  // own); a clip is complete once its decode is in place, which is written last.
  clip.dir = std::string(QUORIX_E2E_WORK_DIR) + "/shape-" + shape.name + "-1";
  mkdir(QUORIX_E2E_WORK_DIR, 0755);
  mkdir(clip.dir.c_str(), 0755);
  const std::string video = clip.dir + "/clip.h264", audio = clip.dir + "/clip.opus",
                    rgb = clip.dir + "/clip.rgb";
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  clip.rgb = ReadAll(rgb);
  if (clip.frames() == static_cast<std::size_t>(shape.seconds * kFps)) {
    return &made.emplace(shape.name, std::move(clip)).first->second;
  }
  std::vector<std::string> encode = {"-f",          "lavfi",
                                     "-i",          "testsrc2=size=" + size + ":rate=25",
                                     "-t",          std::to_string(shape.seconds),
                                     "-pix_fmt",    "yuv420p",
                                     "-c:v",        "libx264",
                                     "-g",          std::to_string(shape.gop),
                                     "-keyint_min", std::to_string(shape.gop),
                                     "-threads",    "1"};
  if (shape.high) {
    encode.insert(encode.end(), {"-profile:v", "high"});
  } else {
    encode.insert(encode.end(), {"-profile:v", "baseline", "-bf", "0"});
  }
  encode.insert(encode.end(), {"-x264-params", shape.x264, "-f", "h264", video});
  if (!Ffmpeg(encode)) {
    *error = "ffmpeg could not make the pictures";
    return nullptr;
  }
  if (shape.sound_seconds > 0 &&
      !Ffmpeg({"-f", "lavfi", "-i",
               "aevalsrc=exprs=0.5*sin(2*PI*(" + std::to_string(kChirpStart) + "*t+" +
                   std::to_string(kChirpRise / 2) +
                   "*t*t)):sample_rate=48000:channel_layout=stereo",
               "-t", std::to_string(shape.sound_seconds), "-c:a", "libopus", "-b:a", "96k",
               "-frame_duration", "20", "-f", "ogg", audio})) {
    *error = "ffmpeg could not make the sound";
    return nullptr;
  }
  if (!Ffmpeg({"-threads", "1", "-i", video, "-fps_mode", "passthrough", "-f", "rawvideo",
               "-pix_fmt", "rgb24", rgb + ".part"}) ||
      std::rename((rgb + ".part").c_str(), rgb.c_str()) != 0) {
    *error = "ffmpeg could not decode the pictures";
    return nullptr;
  }
  clip.rgb = ReadAll(rgb);
  if (clip.frames() != static_cast<std::size_t>(shape.seconds * kFps)) {
    *error = "the decode has " + std::to_string(clip.frames()) + " frames";
    return nullptr;
  }
  return &made.emplace(shape.name, std::move(clip)).first->second;
}

// The chirp's time at the end of the WAV: the frequency of its last 20 ms of sound, from the
// spacing of its zero crossings. Negative when there is no sound to measure.
double SoundSecondsAtEnd(const Wav& wav) {
  const std::size_t frames = wav.samples.size() / 2;
  std::size_t end = frames;
  while (end > 0 && std::abs(wav.samples[(end - 1) * 2]) < 500) --end;  // trailing silence
  const std::size_t window = kSampleRate / 50;
  if (end < window) return -1;
  std::vector<double> crossings;
  for (std::size_t i = end - window + 1; i < end; ++i) {
    const double a = wav.samples[(i - 1) * 2], b = wav.samples[i * 2];
    if ((a < 0) != (b < 0) && a != b) crossings.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  if (crossings.size() < 4) return -1;
  const double span = (crossings.back() - crossings.front()) / kSampleRate;
  const double frequency = static_cast<double>(crossings.size() - 1) / (2 * span);
  return (frequency - kChirpStart) / kChirpRise;
}

struct ShapeCase {
  const char* name;
  int shape;                          // index into kShapes
  double recording_factor;            // the recording is this many clips long
  std::vector<std::string> controls;  // --seek / --pause arguments
  double seconds;                     // --seconds
  bool ends;                          // the recording ends before --seconds
  // Windows the service is asked for, in order (start and end, ms).
  std::vector<std::pair<int, int>> windows;
  bool check_sound_position;  // the run ends paused with sound to tell the position
  int last_frame;             // ends: the last picture is this clip frame (-1: not checked)
  // Also run in the sanitizer builds, where every quorix-play run costs half a minute: the cases
  // that take the most paths (a restart with its pre-roll, a gap and the end of the sound).
  bool sanitized = false;
};

const ShapeCase kCases[] = {
    // Forward, back, back past what is kept (played on from 5 s, what lay more than 5 s behind
    // was released: 0 is asked for again) and to 0, in a row, then paused.
    {"slices_several_seeks_in_a_row_to_0",
     0,
     1,
     {"--seek", "5000@0.6", "--seek", "1000@1.2", "--seek", "3000@1.8", "--seek", "0@2.4",
      "--pause", "3.2"},
     4,
     false,
     {{0, 8000}, {0, 6000}},
     true,
     -1},
    // Forward between key frames (decoded from the one before), then back past what is kept: the
    // restarted window's pictures begin at the key frame before its start.
    {"long_gop_forward_then_backward_past_what_is_kept",
     1,
     1,
     {"--seek", "12500@0.8", "--seek", "3000@2.2", "--pause", "3.4"},
     4.4,
     false,
     {{0, 8000}, {8000, 14000}, {3000, 11000}, {11000, 14000}},
     true,
     -1,
     true},
    // To the end or past it: the recording's last second plays, its last picture stays.
    {"slices_to_the_end",
     0,
     1,
     {"--seek", "6000@1.5"},
     8,
     true,
     {{0, 8000}, {5000, 6000}},
     false,
     149},
    {"slices_past_the_end",
     0,
     1,
     {"--seek", "60000@1.5"},
     8,
     true,
     {{0, 8000}, {5000, 6000}},
     false,
     149},
    // Played long enough for statistics, then to the last second of a long recording: the last
    // window ends before a statistics report shows its pictures.
    {"slices_played_then_to_the_last_second_of_a_long_recording",
     0,
     20,
     {"--seek", "119000@3"},
     8,
     true,
     {{0, 8000}, {8000, 24000}, {24000, 56000}, {56000, 116000}, {119000, 120000}},
     false,
     149},
    // Without sound nothing is kept that a seek could land in (the position is the sound's): the
    // seek restarts at its window.
    {"no_sound_played_to_the_end",
     2,
     2,
     {"--seek", "10000@2"},
     10,
     true,
     {{0, 8000}, {8000, 12000}, {10000, 12000}},
     false,
     149},
    {"short_sound_played_to_the_end",
     3,
     2,
     {"--seek", "7500@2"},
     12,
     true,
     {{0, 8000}, {8000, 12000}},
     false,
     149,
     true},
    // Pictures out of display order in decode order: a seek between key frames, then paused at
    // the sound's position; and played to the end, whose last picture is the last one shown.
    {"bframes_forward_then_paused",
     4,
     1,
     {"--seek", "3300@0.8", "--pause", "2.4"},
     3.4,
     false,
     {{0, 8000}},
     true,
     -1},
    {"bframes_to_the_end", 4, 1, {"--seek", "5000@1"}, 7, true, {{0, 8000}}, false, 149},
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

class RecordingShapesTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(RecordingShapesTest, pictures_follow_the_sound_and_every_recording_ends) {
  const ShapeCase& c = GetParam();
#if defined(QUORIX_E2E_SANITIZED)
  if (!c.sanitized) GTEST_SKIP() << "run in the plain build only";
#endif
  const ClipShape& shape = kShapes[c.shape];
  std::string error;
  const Clip* clip = ClipFor(shape, &error);
  ASSERT_NE(clip, nullptr) << error;

  const std::string config = clip->dir + "/" + c.name + ".json";
  const auto duration_ms = static_cast<long long>(shape.seconds * c.recording_factor * 1000);
  {
    std::ofstream out(config);
    out << R"({"accounts": [{"key": "demo-key", "secret": "demo-secret"}], "playbacks": [{"id": "shape",)"
        << R"( "video": ")" << clip->dir << R"(/clip.h264",)";
    if (shape.sound_seconds > 0) out << R"( "audio": ")" << clip->dir << R"(/clip.opus",)";
    out << R"( "fps": 25, "duration_ms": )" << duration_ms << "}]}";
  }
  Service service(config);
  ASSERT_TRUE(service.running()) << service.Log();
  const std::string png = TempPath(std::string(c.name) + ".png"),
                    wav_path = TempPath(std::string(c.name) + ".wav");
  std::vector<std::string> argv = {QUORIX_E2E_PLAY, "--playback",
                                   "shape",         "--key",
                                   "demo-key",      "--secret",
                                   "demo-secret",   "--headless",
                                   "--size",        "320x180",
                                   "--buffer-ms",   "300",
                                   "--seconds",     std::to_string(c.seconds),
                                   "--snapshot",    png};
  if (shape.sound_seconds > 0) {
    argv.push_back("--wav");
    argv.push_back(wav_path);
  }
  argv.insert(argv.end(), c.controls.begin(), c.controls.end());
  const ProcessResult r = RunProgram(argv, 120);
  service.Stop();
  const std::string log = service.Log();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << log;

  // Each window once, in order; nothing asked for at or after the end.
  std::vector<std::pair<int, int>> windows;
  const std::regex window_line(R"(recording shape window (\d+) to (\d+) ms)");
  for (const std::string& line : Lines(log)) {
    std::smatch m;
    if (std::regex_search(line, m, window_line))
      windows.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
  }
  EXPECT_EQ(windows, c.windows) << log;
  EXPECT_EQ(log.find("connection ended: no request"), std::string::npos)
      << "a connection after the end\n"
      << log;
  EXPECT_EQ(r.out.find("end of recording") != std::string::npos, c.ends) << r.out;
  // The summary names the size of the pictures shown, also when the last report came from a
  // window whose pictures were not decoded yet.
  if (r.out.find("no statistics were reported") == std::string::npos) {
    EXPECT_NE(r.out.find("picture 320x180,"), std::string::npos) << r.out;
  }

  int width = 0, height = 0;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(ReadImage(png, &width, &height, &picture)) << r.out;
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);
  const std::size_t frame_bytes = static_cast<std::size_t>(kWidth) * kHeight * 3;
  const auto [best, best_psnr] =
      NearestFrame(picture.data(), clip->rgb.data(), frame_bytes, clip->frames());
  EXPECT_GT(best_psnr, 35) << "the snapshot is none of the clip's frames (nearest: frame " << best
                           << ")";
  if (c.last_frame >= 0) {
    EXPECT_EQ(best, static_cast<std::size_t>(c.last_frame)) << best_psnr << " dB";
  }
  if (c.check_sound_position) {
    Wav wav;
    ASSERT_TRUE(ReadWav(wav_path, &wav, &error)) << error;
    const double heard = SoundSecondsAtEnd(wav);
    ASSERT_GE(heard, 0) << "no sound at the end of the WAV";
    // The WAV ends with the device buffer the pause held (10 ms); the picture is the frame at or
    // before the start of that buffer.
    const double expected = std::floor((heard - 0.01) * kFps);
    EXPECT_NEAR(static_cast<double>(best), expected, 2.0)
        << "the picture shows " << best / static_cast<double>(kFps) << " s, the sound is at "
        << heard << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecordingShapesTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace quorix::e2e
