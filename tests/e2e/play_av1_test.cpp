// AV1 through quorix-play against quorix-service, on a machine without an AV1 GPU decoder: clips
// from SVT-AV1 and rav1e play live and as a recording through the software AV1 decoder, which
// quorix-play picks by itself for the stream's codec, and every snapshot is one of the clip's
// frames as ffmpeg decodes it. What no decoder here decodes ends quorix-play with a word.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quorix::e2e {
namespace {

constexpr int kWidth = 320, kHeight = 180;

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {QUORIX_E2E_FFMPEG, "-nostdin", "-v", "error", "-y"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProgram(command, 300).exit_code == 0;
}

// One AV1 clip in the media directory: 2 s at 25 fps, a key frame every second, and ffmpeg's
// decode of its frames as RGB24.
struct Av1Media {
  std::string name;  // file name in the media directory
  std::vector<std::uint8_t> rgb;
  std::size_t frame_bytes() const { return static_cast<std::size_t>(kWidth) * kHeight * 3; }
};

bool MakeClip(const DemoMedia& demo, const std::string& encoder, const std::string& pix_fmt,
              Av1Media* out) {
  out->name = "av1-" + encoder + "-" + pix_fmt + ".obu";
  const std::string path = demo.dir + "/" + out->name;
  std::vector<std::string> codec =
      encoder == "svt" ? std::vector<std::string>{"-c:v", "libsvtav1", "-preset", "12"}
                       : std::vector<std::string>{"-c:v", "librav1e", "-speed", "10"};
  std::vector<std::string> arguments = {"-f", "lavfi", "-i",       "testsrc2=size=320x180:rate=25",
                                        "-t", "2",     "-pix_fmt", pix_fmt};
  arguments.insert(arguments.end(), codec.begin(), codec.end());
  arguments.insert(arguments.end(), {"-g", "25", "-f", "obu", path});
  if (!Ffmpeg(arguments)) return false;
  if (pix_fmt != "yuv420p") return true;
  const std::string rgb = TempPath(out->name + ".rgb");
  if (!Ffmpeg({"-threads", "1", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
               "-pix_fmt", "rgb24", rgb})) {
    return false;
  }
  out->rgb = ReadAll(rgb);
  std::remove(rgb.c_str());
  return out->rgb.size() >= 40 * out->frame_bytes();
}

double BestPsnr(const Av1Media& media, const std::vector<std::uint8_t>& picture) {
  return NearestFrame(picture.data(), media.rgb.data(), media.frame_bytes(),
                      media.rgb.size() / media.frame_bytes())
      .psnr;
}

class PlayAv1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    demo_ = Media(&error);
    ASSERT_NE(demo_, nullptr) << error;
    ASSERT_TRUE(MakeClip(*demo_, "svt", "yuv420p", &svt_)) << "SVT-AV1 clip";
    ASSERT_TRUE(MakeClip(*demo_, "rav1e", "yuv420p", &rav1e_)) << "rav1e clip";
    ASSERT_TRUE(MakeClip(*demo_, "svt", "yuv420p10le", &ten_bit_)) << "10-bit clip";
    config_ = demo_->dir + "/av1.json";
    std::ofstream config(config_);
    config
        << "{\"accounts\": [{\"key\": \"demo-key\", \"secret\": \"demo-secret\"}],\n"
        << " \"streams\": [{\"id\": \"demo\", \"video\": \"demo.h264\", \"audio\": \"demo.opus\", \"fps\": 25},\n"
        << "  {\"id\": \"svt\", \"video\": \"" << svt_.name
        << "\", \"audio\": \"demo.opus\", \"fps\": 25},\n"
        << "  {\"id\": \"rav1e\", \"video\": \"" << rav1e_.name
        << "\", \"audio\": \"demo.opus\", \"fps\": 25},\n"
        << "  {\"id\": \"tenbit\", \"video\": \"" << ten_bit_.name
        << "\", \"audio\": \"demo.opus\", \"fps\": 25}],\n"
        << " \"playbacks\": [{\"id\": \"svtrecording\", \"video\": \"" << svt_.name
        << "\", \"audio\": \"demo.opus\", \"fps\": 25, \"duration_ms\": 6000},\n"
        << "  {\"id\": \"rav1erecording\", \"video\": \"" << rav1e_.name
        << "\", \"audio\": \"demo.opus\", \"fps\": 25, \"duration_ms\": 6000}]}\n";
  }

  ProcessResult Play(const std::vector<std::string>& what, const std::string& png) {
    std::vector<std::string> command = {QUORIX_E2E_PLAY, "--key",      "demo-key",  "--secret",
                                        "demo-secret",   "--headless", "--size",    "320x180",
                                        "--buffer-ms",   "200",        "--seconds", "3",
                                        "--snapshot",    png};
    command.insert(command.end(), what.begin(), what.end());
    return RunProgram(command, 180);
  }

  const DemoMedia* demo_ = nullptr;
  Av1Media svt_, rav1e_, ten_bit_;
  std::string config_;
};

struct Av1Case {
  const char* name;
  std::vector<std::string> what;  // --stream ID or --playback ID
  bool svt;                       // the clip: SVT-AV1's, or rav1e's
};

TEST_F(PlayAv1Test, ClipsFromBothEncodersPlayLiveAndRecordedThroughTheSoftwareDecoder) {
  Service service(config_);
  ASSERT_TRUE(service.running()) << service.Log();
  const Av1Case cases[] = {
      {"svt_live", {"--stream", "svt"}, true},
      {"rav1e_live", {"--stream", "rav1e"}, false},
      {"svt_recording", {"--playback", "svtrecording"}, true},
      {"rav1e_recording", {"--playback", "rav1erecording"}, false},
  };
  for (const Av1Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = TempPath(std::string(c.name) + ".png");
    const ProcessResult r = Play(c.what, png);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << service.Log();
    EXPECT_NE(r.out.find("AV1 video: playing with decoder DAV1D_AV1"), std::string::npos) << r.out;
    int width = 0, height = 0;
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(ReadImage(png, &width, &height, &picture)) << r.out << r.err;
    ASSERT_EQ(width, kWidth);
    ASSERT_EQ(height, kHeight);
    EXPECT_GT(BestPsnr(c.svt ? svt_ : rav1e_, picture), 35)
        << "the snapshot is none of the clip's frames";
    std::remove(png.c_str());
  }
}

// AV1 allows odd sizes: a 641x361 recording in a window of its own size is drawn unscaled to
// its last column and row (over a magenta background that must show nowhere), and its last
// picture, which stands once the recording has ended, is ffmpeg's.
TEST(PlayAv1OddSizeTest, AnOddSizedPictureInAWindowOfItsSizeKeepsItsLastColumnAndRow) {
  constexpr int kOddWidth = 641, kOddHeight = 361;
  std::string error;
  const DemoMedia* demo = Media(&error);
  ASSERT_NE(demo, nullptr) << error;
  const std::string clip = demo->dir + "/av1-odd.obu", rgb = TempPath("av1-odd.rgb");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=642x362:rate=25,scale=641:361", "-t", "1",
                      "-pix_fmt", "yuv420p", "-c:v", "librav1e", "-speed", "10", "-g", "25", "-f",
                      "obu", clip}));
  ASSERT_TRUE(Ffmpeg({"-threads", "1", "-i", clip, "-fps_mode", "passthrough", "-f", "rawvideo",
                      "-pix_fmt", "rgb24", rgb}));
  const std::vector<std::uint8_t> frames = ReadAll(rgb);
  std::remove(rgb.c_str());
  const std::size_t frame_bytes = static_cast<std::size_t>(kOddWidth) * kOddHeight * 3;
  ASSERT_EQ(frames.size(), 25 * frame_bytes);
  const std::string config = demo->dir + "/av1-odd.json";
  {
    std::ofstream out(config);
    out << R"({"accounts": [{"key": "demo-key", "secret": "demo-secret"}], "playbacks": [)"
        << R"({"id": "odd", "video": "av1-odd.obu", "audio": "demo.opus", "fps": 25,)"
        << R"( "duration_ms": 1000}]})";
  }
  Service service(config);
  ASSERT_TRUE(service.running()) << service.Log();
  const std::string png = TempPath("av1-odd.png");
  const ProcessResult r =
      RunProgram({QUORIX_E2E_PLAY, "--playback", "odd", "--key", "demo-key", "--secret",
                  "demo-secret", "--headless", "--size", "641x361", "--background", "0xFFFF00FF",
                  "--buffer-ms", "200", "--seconds", "4", "--snapshot", png},
                 180);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << service.Log();
  ASSERT_NE(r.out.find("end of recording"), std::string::npos) << r.out;
  int width = 0, height = 0;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(ReadImage(png, &width, &height, &picture)) << r.out << r.err;
  std::remove(png.c_str());
  ASSERT_EQ(width, kOddWidth);
  ASSERT_EQ(height, kOddHeight);
  const std::uint8_t* last = frames.data() + 24 * frame_bytes;
  // Which picture it is: the last, clearly nearer than any other. (SDL's and ffmpeg's chroma
  // interpolation part on this pattern's colour noise, so the match itself is no closer than
  // about 26 dB.)
  const double last_psnr = Psnr(picture.data(), last, frame_bytes);
  double others = 0;
  for (int f = 0; f < 24; ++f) {
    others = std::max(others, Psnr(picture.data(), frames.data() + f * frame_bytes, frame_bytes));
  }
  EXPECT_GT(last_psnr, others + 3) << "not the recording's last picture";
  // The right-most column and the bottom row, pixel by pixel against ffmpeg's.
  int background = 0, far_off = 0;
  const auto check = [&](int x, int y) {
    const std::size_t at = (static_cast<std::size_t>(y) * kOddWidth + x) * 3;
    const std::uint8_t* p = picture.data() + at;
    if (p[0] > 200 && p[1] < 60 && p[2] > 200) ++background;
    for (int c = 0; c < 3; ++c) {
      if (std::abs(static_cast<int>(p[c]) - static_cast<int>(last[at + c])) > 48) {
        ++far_off;
        break;
      }
    }
  };
  for (int y = 0; y < kOddHeight; ++y) check(kOddWidth - 1, y);
  for (int x = 0; x < kOddWidth; ++x) check(x, kOddHeight - 1);
  EXPECT_EQ(background, 0) << "the background shows in the last column or row";
  EXPECT_LT(far_off, (kOddWidth + kOddHeight) / 20)
      << "the last column or row is not the picture's";
}

TEST_F(PlayAv1Test, WhatNoDecoderHereDecodesEndsWithOneLineAndExitStatus1) {
  Service service(config_);
  ASSERT_TRUE(service.running()) << service.Log();
  struct Refusal {
    const char* name;
    std::vector<std::string> what;
    const char* said;
  };
  const Refusal cases[] = {
      {"ten_bit_av1", {"--stream", "tenbit"}, "cannot be decoded here"},
      {"av1_with_the_h264_decoder",
       {"--stream", "svt", "--decoder", "OpenH264"},
       "the stream is AV1 video, which decoder OpenH264 (AVC) cannot decode"},
      {"h264_with_the_av1_decoder",
       {"--stream", "demo", "--decoder", "DAV1D_AV1"},
       "the stream is H.264 video, which decoder DAV1D_AV1 (AV1) cannot decode"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = {QUORIX_E2E_PLAY, "--key",      "demo-key",  "--secret",
                                        "demo-secret",   "--headless", "--seconds", "6"};
    command.insert(command.end(), c.what.begin(), c.what.end());
    const ProcessResult r = RunProgram(command, 180);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // One line says it, and it ends the run well before the time given.
    std::size_t lines = 0;
    for (std::size_t at = r.err.find("quorix-play: "); at != std::string::npos;
         at = r.err.find("quorix-play: ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << r.err;
    EXPECT_NE(r.out.find("until a video"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace quorix::e2e
