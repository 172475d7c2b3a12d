// A stream that changes its picture size mid-way (640x360, then 854x480: two encodings one after
// the other), live and as a recording: after the change the player must show the new pictures as
// ffmpeg decodes them, not the grey remains of a decoder still set up for the old size, and the
// status line must say the new size.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace quorix::e2e {
namespace {

constexpr int kWidth = 854, kHeight = 480;  // after the change; the window has this size

struct ChangeMedia {
  std::string config;
  std::vector<std::uint8_t> rgb;  // every picture after the change as ffmpeg decodes it, RGB24
};

const ChangeMedia* MakeChangeMedia(std::string* error) {
  static ChangeMedia media;
  static std::string failure;
  static bool made = false;
  if (!made) {
    made = true;
    std::string demo_error;
    const DemoMedia* demo = Media(&demo_error);  // the service's media folder
    if (demo == nullptr) {
      failure = demo_error;
    } else {
      const ProcessResult r =
          RunProgram({"/bin/sh", QUORIX_E2E_CHANGE_MEDIA_SCRIPT, demo->dir}, 600);
      const std::string rgb = TempPath("change-after.rgb");
      if (r.exit_code != 0) {
        failure = "making the resolution-change media failed: " + r.err;
      } else if (RunProgram(
                     {QUORIX_E2E_FFMPEG, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                      "-threads", "1", "-i", demo->dir + "/change-after.h264", "-fps_mode",
                      "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", rgb},
                     300)
                     .exit_code != 0) {
        failure = "ffmpeg could not decode the second encoding";
      } else {
        FILE* file = std::fopen(rgb.c_str(), "rb");
        if (file != nullptr) {
          std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kWidth) * kHeight * 3);
          while (std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size()) {
            media.rgb.insert(media.rgb.end(), bytes.begin(), bytes.end());
          }
          std::fclose(file);
        }
        std::remove(rgb.c_str());
        media.config = demo->dir + "/change.json";
        if (media.rgb.size() != static_cast<std::size_t>(kWidth) * kHeight * 3 * 100) {
          failure = "the second encoding does not decode to 100 pictures of 854x480";
        }
      }
    }
  }
  if (!failure.empty()) {
    if (error != nullptr) *error = failure;
    return nullptr;
  }
  return &media;
}

// The picture sizes of the status lines in state Playing, in order, repeats left out.
std::vector<std::string> PlayingSizes(const std::string& out) {
  static const std::regex line(R"( s  Playing +(\d+x\d+) )");
  std::vector<std::string> sizes;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    if (sizes.empty() || sizes.back() != (*it)[1].str()) sizes.push_back((*it)[1].str());
  }
  return sizes;
}

struct ChangeCase {
  const char* name;
  std::vector<std::string> what;  // --stream ID or --playback ID
  bool live;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ResolutionChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ResolutionChangeTest,
       pictures_after_the_change_match_ffmpegs_decode_and_the_status_says_the_new_size) {
  std::string error;
  const ChangeMedia* media = MakeChangeMedia(&error);
  ASSERT_NE(media, nullptr) << error;
  Service service(media->config);
  ASSERT_TRUE(service.running()) << service.Log();

  const std::string png = TempPath(std::string(GetParam().name) + "-change.png");
  // The change comes 3 s into the clip; the snapshot is the last picture, 6 s after Play.
  std::vector<std::string> argv = {QUORIX_E2E_PLAY};
  argv.insert(argv.end(), GetParam().what.begin(), GetParam().what.end());
  const std::vector<std::string> rest = {
      "--key",       "demo-key", "--secret",  "demo-secret", "--headless", "--size", "854x480",
      "--buffer-ms", "500",      "--seconds", "6",           "--snapshot", png};
  argv.insert(argv.end(), rest.begin(), rest.end());
  const ProcessResult r = RunProgram(argv, 180);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << service.Log();

  const std::vector<std::string> sizes = PlayingSizes(r.out);
  // Statistics come only while a session is connected; a recording this short is downloaded
  // before the first of them, so its status lines may show no size at all.
  if (GetParam().live) {
    ASSERT_FALSE(sizes.empty()) << r.out;
  }
  if (!sizes.empty()) {
    EXPECT_EQ(sizes.back(), "854x480") << r.out;
  }
  // Nothing but the two sizes, and the old one never after the new one.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_TRUE(sizes[i] == "640x360" || sizes[i] == "854x480") << r.out;
    if (i > 0) {
      EXPECT_NE(sizes[i], "640x360") << r.out;
    }
  }

  int width = 0, height = 0;
  std::vector<std::uint8_t> picture;
  ASSERT_TRUE(ReadImage(png, &width, &height, &picture));
  ASSERT_EQ(width, kWidth);
  ASSERT_EQ(height, kHeight);
  const std::size_t frame_bytes = picture.size();
  const auto [best_index, best] =
      NearestFrame(picture.data(), media->rgb.data(), frame_bytes, media->rgb.size() / frame_bytes);
  EXPECT_GT(best, 35) << "the snapshot is none of the new pictures; nearest is picture "
                      << best_index;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, ResolutionChangeTest,
    ::testing::Values(ChangeCase{"live", {"--stream", "change"}, true},
                      ChangeCase{"recording", {"--playback", "changerecording"}, false}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorix::e2e
