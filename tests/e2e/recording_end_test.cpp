// A recording played through to its end with quorix-play: every window is asked for once, the
// sound runs on across every window boundary without a gap or a repeat, nothing is asked for
// after the last window, and the last picture is the recording's last frame.
//
// The recording is 26 s of the 10 s demo clip looped, so it is fetched as 0-8 s, 8-24 s and
// 24-26 s: two boundaries inside the sound, and a last window cut short by the end. The clip's
// tone is loud for the first quarter of every second, so on the recording's timeline a loud
// stretch begins at every whole second; a packet lost or played twice moves every later onset by
// 20 ms, which the onsets (found to a millisecond) show.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quorix::e2e {
namespace {

constexpr int kSampleRate = 48000;
constexpr int kRecordingSeconds = 26;
constexpr int kFps = 25;
// Window ends after the first window (whole seconds): each later request announces itself with
// "seek START to END".
const std::vector<std::pair<int, int>> kLaterWindows = {{8, 24}, {24, 26}};
// Played long enough for the recording and a generous start-up; the rest is after the end.
constexpr int kPlaySeconds = 32;
// Onset positions are found to 1 ms; one Opus packet is 20 ms. Half a packet tells a lost or a
// doubled packet from the measurement's own spread.
constexpr double kOnsetTolerance = 0.010;

// RMS of the mono mix in blocks of `block` frames.
std::vector<double> Envelope(const std::vector<std::int16_t>& interleaved, std::size_t block) {
  std::vector<double> env;
  for (std::size_t start = 0; start + block * 2 <= interleaved.size(); start += block * 2) {
    double sum = 0;
    for (std::size_t i = start; i < start + block * 2; i += 2) {
      const double m = (interleaved[i] + interleaved[i + 1]) / 2.0;
      sum += m * m;
    }
    env.push_back(std::sqrt(sum / static_cast<double>(block)));
  }
  return env;
}

struct LoudStretch {
  double begin = 0, end = 0;  // seconds into the WAV
};

// The loud quarter-seconds: the tone is at 0.5 of full scale while loud (RMS about 11600) and at
// 0.1 otherwise (about 2300); the threshold lies between, far from both.
std::vector<LoudStretch> LoudStretches(const std::vector<std::int16_t>& interleaved) {
  constexpr std::size_t kBlock = kSampleRate / 1000;  // 1 ms
  constexpr double kThreshold = 6000;
  const std::vector<double> env = Envelope(interleaved, kBlock);
  std::vector<LoudStretch> stretches;
  bool loud = false;
  for (std::size_t i = 0; i < env.size(); ++i) {
    const double at = static_cast<double>(i * kBlock) / kSampleRate;
    if (!loud && env[i] > kThreshold) {
      stretches.push_back({at, 0});
      loud = true;
    } else if (loud && env[i] < kThreshold) {
      stretches.back().end = at;
      loud = false;
    }
  }
  if (loud) stretches.back().end = static_cast<double>(env.size() * kBlock) / kSampleRate;
  return stretches;
}

TEST(RecordingEnd, PlaysEveryWindowOnceWithoutGapOrRepeatAndAsksForNothingAfterTheEnd) {
  std::string error;
  const DemoMedia* media = Media(&error);
  ASSERT_NE(media, nullptr) << error;
  const std::string config = TempPath("recording-end.json");
  {
    std::ofstream out(config);
    out << R"({"accounts": [{"key": "demo-key", "secret": "demo-secret"}],)"
        << R"( "playbacks": [{"id": "demoend", "video": "demo.h264", "audio": "demo.opus", "fps": 25,)"
        << R"( "duration_ms": )" << kRecordingSeconds * 1000 << "}]}";
  }
  Service service(config);
  ASSERT_TRUE(service.running()) << service.Log();
  const std::string png = TempPath("recording-end.png"), wav_path = TempPath("recording-end.wav");
  const ProcessResult r =
      RunProgram({QUORIX_E2E_PLAY, "--playback", "demoend", "--key", "demo-key", "--secret",
                  "demo-secret", "--headless", "--size", "320x180", "--buffer-ms", "500",
                  "--seconds", std::to_string(kPlaySeconds), "--snapshot", png, "--wav", wav_path},
                 180);
  service.Stop();
  const std::string log = service.Log();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << log;

  // (1) Each window once. The first request (duration still unknown) is the only one without a
  // seek line; every later request has its own, so a window asked for again shows twice.
  std::vector<std::pair<int, int>> seeks;
  const std::regex seek_line(R"(seek (\d+) to (\d+))");
  for (const std::string& line : Lines(r.out)) {
    std::smatch m;
    if (std::regex_match(line, m, seek_line)) seeks.emplace_back(std::stoi(m[1]), std::stoi(m[2]));
  }
  EXPECT_EQ(seeks, kLaterWindows) << r.out;
  // The service ends every connection with a line: a window it sent whole, or a connection that
  // never sent a request (the player connects before it finds the recording at its end).
  int windows_sent = 0, without_request = 0;
  std::vector<std::string> other;
  for (const std::string& line : Lines(log)) {
    if (line.find("connection ended: window complete, ") != std::string::npos)
      ++windows_sent;
    else if (line.find("connection ended: no request, 0 frames") != std::string::npos)
      ++without_request;
    else if (line.find("connection ended") != std::string::npos ||
             line.find("refused") != std::string::npos)
      other.push_back(line);
  }
  EXPECT_EQ(windows_sent, 1 + static_cast<int>(kLaterWindows.size())) << log;
  // (3) After the last window nothing is asked for: at most the one empty connection at the end.
  EXPECT_LE(without_request, 1) << log;
  EXPECT_TRUE(other.empty()) << log;

  // The state at the end is not checked here: the reception of every window reports Stopped
  // while the buffered sound plays on, and after the last picture the presentation reports
  // Buffering, so neither state tells the end of the recording yet.

  // (2) The sound: every second of the recording once, in order, on the recording's timeline.
  Wav wav;
  ASSERT_TRUE(ReadWav(wav_path, &wav, &error)) << error;
  ASSERT_EQ(wav.sample_rate, kSampleRate);
  ASSERT_EQ(wav.channels, 2);
  const std::vector<LoudStretch> loud = LoudStretches(wav.samples);
  ASSERT_EQ(loud.size(), static_cast<std::size_t>(kRecordingSeconds))
      << "a loud quarter-second for every second of the recording";
  for (std::size_t k = 0; k < loud.size(); ++k) {
    EXPECT_NEAR(loud[k].begin - loud[0].begin, static_cast<double>(k), kOnsetTolerance)
        << "second " << k << " of the recording starts off its place";
    if (k > 0) {
      EXPECT_NEAR(loud[k].begin - loud[k - 1].begin, 1.0, kOnsetTolerance)
          << "between seconds " << k - 1 << " and " << k;
    }
    EXPECT_NEAR(loud[k].end - loud[k].begin, 0.25, kOnsetTolerance)
        << "second " << k << " is loud too long or short";
  }
  // No silence inside the recording (the quiet part of the tone stays near 2300 in 10 ms blocks),
  // and its sound ends where the recording does.
  const std::vector<double> env = Envelope(wav.samples, kSampleRate / 100);
  const std::size_t first_block = static_cast<std::size_t>(std::floor(loud[0].begin * 100));
  const std::size_t end_block = first_block + kRecordingSeconds * 100 - 1;
  ASSERT_LE(end_block, env.size()) << "the WAV ends before the recording";
  for (std::size_t b = first_block + 1; b < end_block; ++b) {
    ASSERT_GT(env[b], 1000) << "silence at " << (b - first_block) / 100.0 << " s of the recording";
  }
  for (std::size_t b = end_block + 2; b < env.size(); ++b) {
    ASSERT_LT(env[b], 300) << "sound " << (b - first_block) / 100.0 << " s into a "
                           << kRecordingSeconds << " s recording";
  }

  // (4) The last picture drawn is the recording's last frame: 25.96 s, which is frame 149 of the
  // looped clip.
  int width = 0, height = 0;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(ReadImage(png, &width, &height, &picture));
  ASSERT_EQ(width, media->width);
  ASSERT_EQ(height, media->height);
  const std::size_t clip_frames = media->frame_count();
  const std::size_t last = (static_cast<std::size_t>(kRecordingSeconds * kFps) - 1) % clip_frames;
  const auto [best, best_psnr] =
      NearestFrame(picture.data(), media->rgb.data(), media->frame_bytes(), clip_frames);
  EXPECT_EQ(best, last) << "the last picture is clip frame " << best << " (" << best_psnr << " dB)";
  EXPECT_GT(
      Psnr(picture.data(), media->rgb.data() + last * media->frame_bytes(), media->frame_bytes()),
      35);
}

}  // namespace
}  // namespace quorix::e2e
