// quorix-play against quorix-service with real media: what a user sees and hears. The picture
// saved as the snapshot must be one of the clip's frames as ffmpeg decodes it, the WAV must hold
// the clip's sound at the right rate, level and pitch, and the status lines must show the clip's
// frame rate and a bit rate. A recording with a seek must show the picture of the new position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quorix::e2e {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kBlock = 480;           // 10 ms envelope blocks
constexpr std::size_t kWindow = 100;  // blocks compared at once: 1 s

// The frame of the clip a picture is, by best PSNR over all of the clip's frames.
FrameMatch BestFrame(const DemoMedia& media, const std::vector<std::uint8_t>& picture) {
  return NearestFrame(picture.data(), media.rgb.data(), media.frame_bytes(), media.frame_count());
}

// RMS of the mono mix in consecutive 10 ms blocks.
std::vector<double> Envelope(const std::vector<std::int16_t>& interleaved) {
  std::vector<double> env;
  for (std::size_t start = 0; start + kBlock * 2 <= interleaved.size(); start += kBlock * 2) {
    double sum = 0;
    for (std::size_t i = start; i < start + kBlock * 2; i += 2) {
      const double m = (interleaved[i] + interleaved[i + 1]) / 2.0;
      sum += m * m;
    }
    env.push_back(std::sqrt(sum / kBlock));
  }
  return env;
}

// Highest normalised correlation of `part` against the looping `reference` over every lag.
double BestLoopCorrelation(const std::vector<double>& part, const std::vector<double>& reference) {
  double best = -1;
  const std::size_t n = part.size(), period = reference.size();
  double part_mean = 0;
  for (double v : part) part_mean += v;
  part_mean /= static_cast<double>(n);
  for (std::size_t lag = 0; lag < period; ++lag) {
    double ref_mean = 0;
    for (std::size_t i = 0; i < n; ++i) ref_mean += reference[(lag + i) % period];
    ref_mean /= static_cast<double>(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double a = part[i] - part_mean, b = reference[(lag + i) % period] - ref_mean;
      sab += a * b;
      saa += a * a;
      sbb += b * b;
    }
    if (saa > 0 && sbb > 0) best = std::max(best, sab / std::sqrt(saa * sbb));
  }
  return best;
}

// Zero crossings of the left channel per second, halved: the tone's frequency in Hz.
double ToneFrequency(const std::vector<std::int16_t>& interleaved, std::size_t first_frame,
                     std::size_t frames) {
  int crossings = 0;
  for (std::size_t f = first_frame + 1; f < first_frame + frames; ++f) {
    if ((interleaved[2 * (f - 1)] < 0) != (interleaved[2 * f] < 0)) ++crossings;
  }
  return crossings / 2.0 / (static_cast<double>(frames) / kSampleRate);
}

struct StatusFigures {
  std::vector<int> fps;  // of the lines in state Playing
  std::vector<double> kbit;
};

// The plain status lines quorix-play writes when stdout is not a terminal.
StatusFigures ParseStatusLines(const std::string& out) {
  StatusFigures figures;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // "   3.2 s  Playing    320x180  ..."; the summary lines mention Playing too.
    if (line.find(" s  Playing ") == std::string::npos) continue;
    const std::size_t fps_at = line.find(" fps");
    const std::size_t kbit_at = line.find(" kbit/s");
    if (fps_at == std::string::npos || kbit_at == std::string::npos) continue;
    const std::size_t fps_from = line.find_last_of(' ', fps_at - 1);
    const std::size_t kbit_from = line.find_last_of(' ', kbit_at - 1);
    const std::string fps = line.substr(fps_from + 1, fps_at - fps_from - 1);
    const std::string kbit = line.substr(kbit_from + 1, kbit_at - kbit_from - 1);
    if (fps == "-" || kbit == "-") continue;  // not connected: nothing measured
    figures.fps.push_back(std::stoi(fps));
    figures.kbit.push_back(std::stod(kbit));
  }
  return figures;
}

// The states of those lines, in order.
std::vector<std::string> StatusStates(const std::string& out) {
  static const std::regex line(R"((?:^|\n) *\d+\.\d s  ([A-Za-z]+) )");
  std::vector<std::string> states;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    states.push_back((*it)[1].str());
  }
  return states;
}

class PlayMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    media_ = Media(&error);
    ASSERT_NE(media_, nullptr) << error;
  }

  // The WAV against the clip's sound: format, level shape, loudness and pitch.
  void CheckSound(const std::string& path) {
    Wav wav;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &wav, &error)) << error;
    EXPECT_EQ(wav.sample_rate, kSampleRate);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.bits, 16);
    const std::vector<double> env = Envelope(wav.samples);
    // From the first sounding block on (the output may start with silence while it buffers).
    const auto first = std::find_if(env.begin(), env.end(), [](double v) { return v > 300; });
    ASSERT_NE(first, env.end()) << "the WAV is silent";
    const std::vector<double> sounding(first, env.end());
    ASSERT_GE(sounding.size(), 3 * kWindow) << "less than 3 s of sound";
    const std::vector<double> reference = Envelope(media_->pcm);
    // Second by second: a live player may drop a late packet now and then to keep its latency,
    // which shifts what follows by 20 ms and blurs the second it falls into; most seconds must
    // follow the clip closely and none may be unrelated to it.
    std::vector<double> correlations;
    for (std::size_t w = 0; (w + 1) * kWindow <= sounding.size(); ++w) {
      const std::vector<double> part(sounding.begin() + w * kWindow,
                                     sounding.begin() + (w + 1) * kWindow);
      correlations.push_back(BestLoopCorrelation(part, reference));
      EXPECT_GT(correlations.back(), 0.7)
          << "second " << w << ": the level does not follow the clip's";
    }
    std::sort(correlations.begin(), correlations.end());
    EXPECT_GT(correlations[correlations.size() / 2], 0.9) << "the level does not follow the clip's";
    // Full volume: the played level is the clip's own.
    auto rms = [](const std::vector<double>& e) {
      double s = 0;
      for (double v : e) s += v * v;
      return std::sqrt(s / static_cast<double>(e.size()));
    };
    const std::vector<double> played(sounding.begin(), sounding.begin() + 3 * kWindow);
    const double ratio =
        rms(played) / rms(std::vector<double>(reference.begin(), reference.begin() + 3 * kWindow));
    EXPECT_GT(ratio, 0.7);
    EXPECT_LT(ratio, 1.4);
    const std::size_t first_frame = static_cast<std::size_t>(first - env.begin()) * kBlock;
    EXPECT_NEAR(ToneFrequency(wav.samples, first_frame, 2 * kSampleRate), 660, 20);
  }

  const DemoMedia* media_ = nullptr;
};

TEST_F(PlayMediaTest, ListsTheSoftwareDecoder) {
  const ProcessResult r = RunProgram({QUORIX_E2E_PLAY, "--list-decoders"}, 60);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("OpenH264"), std::string::npos) << r.out;
}

TEST_F(PlayMediaTest, LiveStreamShowsTheClipAndPlaysItsSound) {
  Service service;
  ASSERT_TRUE(service.running()) << service.Log();
  const std::string png = TempPath("live.png"), wav = TempPath("live.wav");
  const ProcessResult r =
      RunProgram({QUORIX_E2E_PLAY, "--stream", "demo", "--key", "demo-key", "--secret",
                  "demo-secret", "--headless", "--size", "320x180", "--buffer-ms", "500",
                  "--seconds", "7", "--snapshot", png, "--wav", wav},
                 180);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << service.Log();

  const StatusFigures status = ParseStatusLines(r.out);
  ASSERT_GE(status.fps.size(), 2u) << r.out;
  std::vector<int> fps = status.fps;
  std::sort(fps.begin(), fps.end());
  EXPECT_NEAR(fps[fps.size() / 2], media_->fps, 1) << r.out;
  EXPECT_GT(*std::max_element(status.kbit.begin(), status.kbit.end()), 0) << r.out;

  int width = 0, height = 0;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(ReadImage(png, &width, &height, &picture));
  ASSERT_EQ(width, media_->width);
  ASSERT_EQ(height, media_->height);
  const FrameMatch match = BestFrame(*media_, picture);
  EXPECT_GT(match.psnr, 35) << "the snapshot is none of the clip's frames; nearest is frame "
                            << match.index;

  CheckSound(wav);
}

// The seek lands 17 s into a 30 s recording of the 10 s clip, which the service loops: at the end
// the picture shows clip time (17 + played since the seek) mod 10, about five seconds away from
// where it would be without the seek.
TEST_F(PlayMediaTest, RecordingAfterASeekShowsThePictureOfTheNewPosition) {
  Service service;
  ASSERT_TRUE(service.running()) << service.Log();
  const std::string png = TempPath("recording.png"), wav = TempPath("recording.wav");
  constexpr double kSeconds = 7, kSeekAt = 2, kSeekTo = 17;
  const ProcessResult r = RunProgram(
      {QUORIX_E2E_PLAY, "--playback", "demorecording", "--key",   "demo-key",    "--secret",
       "demo-secret",   "--headless", "--size",        "320x180", "--buffer-ms", "500",
       "--seconds",     "7",          "--seek",        "17000@2", "--snapshot",  png,
       "--wav",         wav},
      180);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << service.Log();
  const std::size_t seek_line = r.out.find("seek to 17000 ms");
  ASSERT_NE(seek_line, std::string::npos) << r.out;
  // The status tells what is heard: the recording plays on from what was downloaded, also after
  // the window's connection ended (when the library reports Stopped).
  const std::vector<std::string> states = StatusStates(r.out.substr(seek_line));
  ASSERT_GE(states.size(), 2u) << r.out;
  EXPECT_EQ(states.back(), "Playing") << r.out;

  int width = 0, height = 0;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(ReadImage(png, &width, &height, &picture));
  ASSERT_EQ(width, media_->width);
  const FrameMatch match = BestFrame(*media_, picture);
  EXPECT_GT(match.psnr, 35) << "the snapshot is none of the clip's frames; nearest is frame "
                            << match.index;
  // Played since the seek: at most the time left, at least that less two seconds of re-buffering.
  const double shown = static_cast<double>(match.index) / media_->fps;
  const double latest = std::fmod(kSeekTo + (kSeconds - kSeekAt), media_->seconds);
  double distance =
      std::fmod(latest - shown + 2 * media_->seconds, media_->seconds);  // how far behind
  EXPECT_LE(distance, 2.5) << "shows clip time " << shown << " s, expected up to " << latest
                           << " s";

  Wav sound;
  std::string error;
  ASSERT_TRUE(ReadWav(wav, &sound, &error)) << error;
  EXPECT_GT(sound.samples.size(), static_cast<std::size_t>(2 * kSampleRate * 2))
      << "less than 2 s of sound";
}

}  // namespace
}  // namespace quorix::e2e
