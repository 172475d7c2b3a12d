// The Windows build plays a live stream end to end under Wine: real Winsock against
// quorix-service running natively on Linux (the runner starts it on a free loopback port and
// passes the port), OpenH264 into Direct3D 11 on an Xvfb display, Opus into WASAPI and on into a
// PulseAudio null sink whose monitor the runner records. What an application sees through the
// listener and through the C callbacks: the states, the statistics with codec names, sizes and
// frame rate, the reconnection after the service ends a session, and the sound at the sink.
#include <quorix/player/player.h>
#include <quorix/player/player.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "c_recorder.h"
#include "screen_capture.h"
#include "sink_capture.h"
#include "wine_session_harness.h"

namespace quorix::wine_e2e {
namespace {

using namespace std::chrono_literals;
using player::QuorixPlayerStateBuffering;
using player::QuorixPlayerStatePlaying;
using player::QuorixPlayerStateStopped;

// Bounds for what takes a second or two on an idle machine; Wine and llvmpipe are slower.
constexpr auto kEventLimit = 60s;
// The demo clip of quorix-service: 320x180 at 25 frames per second; a 440 Hz tone with an
// 880 Hz beep for the first 100 ms of every second.
constexpr int kClipWidth = 320;
constexpr int kClipHeight = 180;
// Twice the clip's size, so the picture fills the window exactly (no letterbox bars).
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 360;

// The SDK is started once for the whole program, as an application does.
class SdkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(player::InitSdk()); }
  void TearDown() override { player::ShutdownSdk(); }
};
const auto* const kSdk = ::testing::AddGlobalTestEnvironment(new SdkEnvironment);

// Luma figures of a screen picture: over all of it, and the means of 16-pixel bands along
// each edge.
struct PictureFigures {
  double mean = 0, deviation = 0;
  double left = 0, right = 0, top = 0, bottom = 0;
};

PictureFigures FiguresOf(const wine::ScreenPicture& picture) {
  PictureFigures f;
  constexpr int kBand = 16;
  double sum = 0, squares = 0, left = 0, right = 0, top = 0, bottom = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const double l = wine::Luma(picture.at(x, y));
      sum += l;
      squares += l * l;
      if (x < kBand) left += l;
      if (x >= picture.width - kBand) right += l;
      if (y < kBand) top += l;
      if (y >= picture.height - kBand) bottom += l;
    }
  }
  const double n = static_cast<double>(picture.width) * picture.height;
  if (n == 0) return f;
  f.mean = sum / n;
  f.deviation = std::sqrt(std::max(0.0, squares / n - f.mean * f.mean));
  f.left = left / (kBand * picture.height);
  f.right = right / (kBand * picture.height);
  f.top = top / (kBand * picture.width);
  f.bottom = bottom / (kBand * picture.width);
  return f;
}

// Keeps a picture for a person to look at, in the directory the runner names.
void KeepPicture(const wine::ScreenPicture& picture, const char* name) {
  const char* directory = std::getenv("QUORIX_WINE_OUTPUT_DIR");
  if (directory == nullptr || *directory == '\0') return;
  const std::string path = std::string(directory) + "\\" + name;
  EXPECT_TRUE(wine::WriteBmp(path, picture)) << path;
}

TEST(WineLiveSession, PlaysTheDemoStreamAndReportsWhatItReceives) {
  const int port = ServicePort("QUORIX_WINE_SERVICE_PORT");
  ASSERT_NE(port, 0) << "the runner passes the service's port in QUORIX_WINE_SERVICE_PORT";
  const std::optional<wine::SinkCapture> sink = wine::SinkCapture::FromEnvironment();
  ASSERT_TRUE(sink.has_value()) << "the runner records the null sink for this program";
  EndpointOverride endpoint(port);
  TestWindow window(kWindowWidth, kWindowHeight);
  ASSERT_NE(window.hwnd(), nullptr) << "no window: is there a display?";
  TestPlayer p(port, window.hwnd());
  ASSERT_TRUE(p.ready());

  const std::uint64_t sink_start = sink->size();
  p.player().Play();
  ASSERT_TRUE(PumpUntil(
      [&] {
        const std::vector<Event> events = p.log().Snapshot();
        return FindState(events, QuorixPlayerStatePlaying) >= 0 &&
               CountIf(events, &IsDecodedVideoReport) >= 4 &&
               CountIf(events, &IsDrawnVideoReport) >= 1;
      },
      kEventLimit));
  const std::vector<Event> events = p.log().Snapshot();

  // The decoded clip's size, drawn over the whole window.
  ExpectAFirstAttemptThatPlays(events, {kClipWidth, kClipHeight, kWindowWidth, kWindowHeight});
  EXPECT_EQ(CountIf(events, &IsWaveform), 1) << "the played packets report their levels";
  EXPECT_GT(p.log().max_waveform_level(), 0);

  // The picture is on the screen: the clip's diagonal gradient fills the window to its edges
  // (no bars: the window has the picture's shape), and it moves: a later read differs. Wine draws
  // Direct3D through software OpenGL, which a busy machine can hold back for a while, so later
  // reads are taken every 400 ms for a few seconds before the picture counts as frozen.
  const wine::ScreenPicture first = wine::CaptureClientArea(window.hwnd());
  ASSERT_EQ(first.width, kWindowWidth) << "GDI reads the screen under the window";
  ASSERT_EQ(first.height, kWindowHeight);
  const auto mean_difference = [&first](const wine::ScreenPicture& other) {
    double difference = 0;
    for (std::size_t i = 0; i < first.pixels.size(); ++i) {
      difference += std::abs(wine::Luma(first.pixels[i]) - wine::Luma(other.pixels[i]));
    }
    return difference / static_cast<double>(first.pixels.size());
  };
  double moved = 0;
  for (int read = 0; read < 15 && moved <= 1.0; ++read) {
    PumpUntil([] { return false; }, 400ms);
    const wine::ScreenPicture later = wine::CaptureClientArea(window.hwnd());
    ASSERT_EQ(later.pixels.size(), first.pixels.size());
    moved = mean_difference(later);
  }
  KeepPicture(first, "wine_live_session.bmp");
  const PictureFigures figures = FiguresOf(first);
  std::printf("screen: luma mean %.1f deviation %.1f, edge bands %.1f %.1f %.1f %.1f\n",
              figures.mean, figures.deviation, figures.left, figures.right, figures.top,
              figures.bottom);
  EXPECT_GT(figures.deviation, 20.0) << "a gradient, not a flat fill";
  for (double band : {figures.left, figures.right, figures.top, figures.bottom}) {
    EXPECT_GT(band, 20.0) << "the picture reaches every edge of the window";
  }
  EXPECT_GT(moved, 1.0) << "the picture moves";

  // The sound went through WASAPI into the sink: the monitor holds the clip's 440 Hz tone and
  // its 880 Hz beep (50 ms blocks hold whole cycles of both). The recorder trails the sink by
  // its latency, so it gets a few seconds more.
  const std::size_t kBlock = wine::kSinkRate / 20;
  int bed = 0, beeps = 0;
  PumpUntil(
      [&] {
        const std::vector<std::int16_t> left =
            sink->LeftChannelFrom(sink_start, 60 * wine::kSinkRate);
        bed = wine::CountToneBlocks(left, kBlock, 440.0, 0.8, 100.0);
        beeps = wine::CountToneBlocks(left, kBlock, 880.0, 0.8, 300.0);
        return bed >= 10 && beeps >= 2;
      },
      20s);
  std::printf("sink: %d blocks of 50 ms with the 440 Hz tone, %d with the 880 Hz beep\n", bed,
              beeps);
  EXPECT_GE(bed, 10) << "blocks of the 440 Hz tone at the sink";
  EXPECT_GE(beeps, 2) << "blocks of the 880 Hz beep at the sink";
}

TEST(WineLiveSession, TheServiceClosingTheConnectionGivesStoppedThenBufferingAgain) {
  // This service ends every session after 100 frames, about a second of media.
  const int port = ServicePort("QUORIX_WINE_CLOSING_SERVICE_PORT");
  ASSERT_NE(port, 0) << "the runner passes the closing service's port";
  EndpointOverride endpoint(port);
  TestWindow window(kWindowWidth, kWindowHeight);
  ASSERT_NE(window.hwnd(), nullptr);
  TestPlayer p(port, window.hwnd());
  ASSERT_TRUE(p.ready());
  p.player().Play();

  ASSERT_TRUE(PumpUntil([&] { return StoppedThenBuffering(p.log().Snapshot()); }, kEventLimit));
  ExpectARetryAfterTheWait(p.log().Snapshot());
}

// ---- the flat C interface ----

using test::CRecord;
using test::CReport;

TEST(WineCSession, ReportsResetEstablishedAndPeriodicInThatOrder) {
  const int port = ServicePort("QUORIX_WINE_SERVICE_PORT");
  ASSERT_NE(port, 0);
  EndpointOverride endpoint(port);
  TestWindow window(kWindowWidth, kWindowHeight);
  ASSERT_NE(window.hwnd(), nullptr);

  void* handle = QuorixPlayerConstructor();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(QuorixPlayerCreateInstance(handle));
  // The software decoder, found in the list CreateInstance built as an application finds it.
  int openh264 = -1;
  const int codecs = static_cast<int>(QuorixPlayerGetCodecSize(handle));
  for (int i = 0; i < codecs; ++i) {
    QuorixPlayerCodecDetail detail;
    std::memset(&detail, 0, sizeof detail);
    QuorixPlayerGetCodecDetail(handle, i, &detail);
    if (std::string(detail.name, strnlen(detail.name, sizeof detail.name)) == "OpenH264") {
      openh264 = i;
      EXPECT_EQ(detail.hardware, 0);
    }
  }
  if (openh264 < 0) {
    QuorixPlayerDestructor(handle);
    FAIL() << "OpenH264 is not listed among the " << codecs << " decoders";
  }
  test::ClearCRecord();
  test::RecordCCallbacks(handle);
  QuorixPlayerSetKey(handle, "demo-key");
  QuorixPlayerSetSecretKey(handle, "demo-secret");
  QuorixPlayerSetLiveConfig(handle, "demo");
  QuorixPlayerSetVideoCodecName(handle, "OpenH264");
  QuorixPlayerSetHwnd(handle, window.hwnd());
  QuorixPlayerPlay(handle);

  const bool done = PumpUntil(
      [] {
        const CRecord r = test::CRecordSnapshot();
        return test::DecodedReports(r) >= 2 && test::DrawnReports(r) >= 1;
      },
      kEventLimit);
  QuorixPlayerDestructor(handle);
  // Nothing arrives after the destructor returned: what is recorded now is final.
  const CRecord record = test::CRecordSnapshot();
  const std::vector<int>& states = record.states;
  EXPECT_TRUE(done);
  EXPECT_TRUE(record.errors.empty());

  ExpectedPicture picture;
  picture.width = kClipWidth;
  picture.height = kClipHeight;
  picture.render_width = kWindowWidth;
  picture.render_height = kWindowHeight;
  ExpectCReportsOfAFirstAttempt(record.reports, picture);
  EXPECT_GE(test::DecodedReports(record), 2);
  EXPECT_GE(test::DrawnReports(record), 1);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), 2) << "Buffering comes first";
}

}  // namespace
}  // namespace quorix::wine_e2e
