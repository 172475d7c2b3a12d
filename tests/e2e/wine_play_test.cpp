// quorix-play.exe under Wine, run the way a user runs it: a whole program against quorix-service
// running natively on the Linux side at the build-time port, drawing with Direct3D 11 into its
// window on Xvfb and playing through WASAPI into the recorded PulseAudio null sink. The runner
// makes the demo clip and ffmpeg's decode of its pictures beforehand (make_wine_play_media.sh)
// and serves that clip. The snapshot quorix-play writes (read back from the screen, encoded with
// WIC) is decoded here with WIC and matched against ffmpeg's pictures, turned into RGB the way the
// Direct3D surface turns OpenH264's I420 into RGB; the sound is checked at the sink.
#include <wincodec.h>
#include <windows.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "picture_compare.h"
#include "sink_capture.h"

namespace {

using Microsoft::WRL::ComPtr;

constexpr int kClipWidth = 320;  // make_wine_play_media.sh
constexpr int kClipHeight = 180;
constexpr double kToneHz = 660;  // make-demo-media.sh: loud for the first quarter of every second

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The Windows form of a host path: Wine maps drive Z: to /.
std::string WindowsPath(std::string host) {
  for (char& c : host) {
    if (c == '/') c = '\\';
  }
  return "Z:" + host;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where a run's files go: the runner's output directory, kept for a person to look at.
std::string OutputPath(const std::string& name) {
  std::string dir = Environment("QUORIX_WINE_OUTPUT_DIR");
  if (dir.empty()) dir = Environment("TEMP");
  return dir + "\\" + name;
}

struct PlayRun {
  bool started = false;
  bool ended = false;  // false: killed at the limit
  DWORD exit_code = 0;
  std::string out, err;
};

// Runs the program at host path `host_exe` with `args`, its stdout and stderr into files named
// after `name`; kills it after `limit_ms` (a guard against hangs, far beyond what a run takes).
PlayRun RunProgram(const char* host_exe, const std::string& name, const std::string& args,
                   DWORD limit_ms) {
  PlayRun run;
  const std::string out_path = OutputPath(name + ".out.txt");
  const std::string err_path = OutputPath(name + ".err.txt");
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = CreateFileA(out_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    return run;
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out;
  startup.hStdError = err;
  const std::string exe = WindowsPath(host_exe);
  std::string command = "\"" + exe + "\" " + args;
  PROCESS_INFORMATION process{};
  run.started = CreateProcessA(exe.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process) != 0;
  CloseHandle(out);
  CloseHandle(err);
  if (run.started) {
    run.ended = WaitForSingleObject(process.hProcess, limit_ms) == WAIT_OBJECT_0;
    if (!run.ended) {
      TerminateProcess(process.hProcess, 255);
      WaitForSingleObject(process.hProcess, 10000);
    }
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

PlayRun RunPlay(const std::string& name, const std::string& args, DWORD limit_ms) {
  return RunProgram(QUORIX_WINE_PLAY_EXE, name, args, limit_ms);
}

// An image file as RGB24 rows, decoded by WIC's PNG decoder.
bool ReadImage(const std::string& path, int* width, int* height, std::vector<std::uint8_t>* rgb) {
  const std::wstring wide(path.begin(), path.end());
  ComPtr<IWICImagingFactory> factory;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICBitmapSource> converted;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(&factory))) ||
      FAILED(factory->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder)) ||
      FAILED(decoder->GetFrame(0, &frame)) ||
      FAILED(WICConvertBitmapSource(GUID_WICPixelFormat24bppRGB, frame.Get(), &converted))) {
    return false;
  }
  UINT w = 0, h = 0;
  if (FAILED(converted->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384)
    return false;
  rgb->assign(static_cast<std::size_t>(w) * h * 3, 0);
  if (FAILED(converted->CopyPixels(nullptr, w * 3, static_cast<UINT>(rgb->size()), rgb->data())))
    return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// One I420 picture of kClipWidth x kClipHeight as the surface draws it at that very size: every
// pixel samples its own luma texel and, with the device's default (bilinear, clamped) sampler, the
// chroma planes at the same texture coordinate; then the surface's I420 matrix. That matrix is
// the product's own and not BT.601's (NV12 pictures use BT.601); the comparison follows it.
std::vector<std::uint8_t> DrawnRgb(const std::uint8_t* yuv) {
  constexpr int kW = kClipWidth, kH = kClipHeight, kCW = kW / 2, kCH = kH / 2;
  const std::uint8_t* plane_y = yuv;
  const std::uint8_t* plane_u = yuv + kW * kH;
  const std::uint8_t* plane_v = plane_u + kCW * kCH;
  auto chroma = [&](const std::uint8_t* plane, int x, int y) {
    // Texel centres of the half-size plane, in its own texel units.
    const double fx = (x + 0.5) / 2.0 - 0.5, fy = (y + 0.5) / 2.0 - 0.5;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const double ax = fx - x0, ay = fy - y0;
    auto at = [&](int cx, int cy) {
      cx = cx < 0 ? 0 : (cx >= kCW ? kCW - 1 : cx);
      cy = cy < 0 ? 0 : (cy >= kCH ? kCH - 1 : cy);
      return plane[cy * kCW + cx] / 255.0;
    };
    return (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
           ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
  };
  auto unit = [](double v) {
    return static_cast<std::uint8_t>(std::lround(255 * (v < 0 ? 0 : (v > 1 ? 1 : v))));
  };
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double l = plane_y[y * kW + x] / 255.0 - 0.0625;
      const double u = chroma(plane_u, x, y) - 0.5, v = chroma(plane_v, x, y) - 0.5;
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * kW + x) * 3];
      p[0] = unit(1.168 * l + 1.683 * v);
      p[1] = unit(1.168 * l - 0.188 * u - 0.652 * v);
      p[2] = unit(1.168 * l + 2.148 * u);
    }
  }
  return rgb;
}

class ComScope {
 public:
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// The frame rates of the plain status lines quorix-play writes while Playing when its stdout is
// not a terminal ("   3.2 s  Playing    320x180     25 fps ...").
std::vector<int> StatusFps(const std::string& out) {
  static const std::regex line(R"(\d+\.\d s  Playing +\d+x\d+ +(\d+) fps)");
  std::vector<int> fps;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    fps.push_back(std::stoi((*it)[1].str()));
  }
  return fps;
}

// A whole number printed after `prefix` in `text`, or -1.
long long NumberAfter(const std::string& text, const std::string& prefix) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(prefix + "([0-9]+)"))) return -1;
  return std::stoll(m[1].str());
}

TEST(WinePlay, PlaysTheLiveDemoInAWindowWithPictureAndSound) {
  ASSERT_EQ(std::atoi(Environment("QUORIX_WINE_SERVICE_PORT").c_str()), QUORIX_WINE_BUILD_PORT)
      << "quorix-play reaches the service at the build-time port only";
  const std::string media = Environment("QUORIX_WINE_SCRATCH");
  ASSERT_FALSE(media.empty()) << "the runner prepares the clip and its pictures";
  const std::string frames = ReadFile(media + "\\frames.yuv");
  const std::size_t frame_bytes = static_cast<std::size_t>(kClipWidth) * kClipHeight * 3 / 2;
  ASSERT_GE(frames.size(), frame_bytes * 25) << "ffmpeg's decode of the clip";
  const std::optional<quorix::wine::SinkCapture> sink =
      quorix::wine::SinkCapture::FromEnvironment();
  ASSERT_TRUE(sink.has_value()) << "the runner records the null sink for this program";
  const std::uint64_t sink_before = sink->size();

  const std::string snapshot = OutputPath("live.png");
  DeleteFileA(snapshot.c_str());
  const PlayRun run =
      RunPlay("live",
              "--stream demo --key demo-key --secret demo-secret --window --size 320x180 "
              "--seconds 6 --snapshot \"" +
                  snapshot + "\"",
              120000);
  ASSERT_TRUE(run.started) << "cannot start " << QUORIX_WINE_PLAY_EXE;
  ASSERT_TRUE(run.ended) << "quorix-play did not end after its 6 seconds\n" << run.out << run.err;
  EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
  const std::size_t summary = run.out.find("summary:");
  if (summary != std::string::npos) std::printf("%s", run.out.c_str() + summary);

  // The summary: the clip's size and frame rate, media received.
  EXPECT_NE(run.out.find("summary: live stream demo"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("picture 320x180"), std::string::npos) << run.out;
  // The clip has 25 a second. The peak second of the summary is no measure: Wine's slow device
  // creation leaves the first second short and the next one catches up (33 seen), so the
  // median of the once-a-second status lines is taken; a loaded machine may draw fewer.
  std::vector<int> fps = StatusFps(run.out);
  ASSERT_GE(fps.size(), 3u) << run.out;
  std::sort(fps.begin(), fps.end());
  EXPECT_GE(fps[fps.size() / 2], 10) << run.out;
  EXPECT_LE(fps[fps.size() / 2], 30) << run.out;
  EXPECT_GT(NumberAfter(run.out, R"(received \()"), 0) << "kbit/s on average\n" << run.out;
  EXPECT_NE(run.out.find("summary: snapshot"), std::string::npos) << run.out;

  // The snapshot is one of the clip's pictures, as Direct3D drew it.
  {
    ComScope com;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(ReadImage(snapshot, &width, &height, &rgb)) << snapshot;
    ASSERT_EQ(width, kClipWidth);
    ASSERT_EQ(height, kClipHeight);
    double best = 0, sum = 0;
    std::size_t best_index = 0, count = frames.size() / frame_bytes;
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<std::uint8_t> drawn =
          DrawnRgb(reinterpret_cast<const std::uint8_t*>(frames.data()) + i * frame_bytes);
      const double p = quorix::test::Psnr(rgb.data(), drawn.data(), drawn.size());
      sum += p;
      if (p > best) best = p, best_index = i;
    }
    std::printf("snapshot: frame %zu of the clip at %.1f dB (mean over all frames %.1f dB)\n",
                best_index, best, sum / static_cast<double>(count));
    EXPECT_GT(best, 30.0) << "the snapshot is none of the clip's pictures; nearest is frame "
                          << best_index;
  }

  // The sound at the sink: the clip's tone, loud for a quarter of every second and quiet otherwise.
  const std::vector<std::int16_t> left =
      sink->LeftChannelFrom(sink_before, 10 * quorix::wine::kSinkRate);
  constexpr std::size_t kBlock = quorix::wine::kSinkRate / 20;  // 50 ms: 33 whole cycles of 660 Hz
  const int toned = quorix::wine::CountToneBlocks(left, kBlock, kToneHz, 0.8, 1000.0);
  const int loud = quorix::wine::CountToneBlocks(left, kBlock, kToneHz, 0.8, 8000.0);
  std::printf("sink: %.1f s recorded, %d blocks of 50 ms with the tone, %d of them loud\n",
              static_cast<double>(left.size()) / quorix::wine::kSinkRate, toned, loud);
  EXPECT_GE(loud, 8) << "the loud quarters of about four seconds of sound";
  EXPECT_GE(toned - loud, 25) << "the quiet rest of those seconds";
}

// AV1 from SVT-AV1 and rav1e, live and as a recording: quorix-play picks the software AV1
// decoder for the stream's codec, and what Direct3D draws is one of the clip's pictures.
TEST(WinePlay, PlaysAv1LiveAndRecordedThroughTheSoftwareDecoder) {
  const std::string media = Environment("QUORIX_WINE_SCRATCH");
  ASSERT_FALSE(media.empty()) << "the runner prepares the clips and their pictures";
  const std::size_t frame_bytes = static_cast<std::size_t>(kClipWidth) * kClipHeight * 3 / 2;
  struct Av1Run {
    const char* name;
    const char* what;
    const char* frames;
  };
  const Av1Run runs[] = {
      {"svt-live", "--stream svt", "frames-svt.yuv"},
      {"rav1e-recording", "--playback rav1erecording", "frames-rav1e.yuv"},
  };
  for (const Av1Run& r : runs) {
    SCOPED_TRACE(r.name);
    const std::string frames = ReadFile(media + "\\" + r.frames);
    ASSERT_GE(frames.size(), frame_bytes * 40) << "ffmpeg's decode of the clip";
    const std::string snapshot = OutputPath(std::string(r.name) + ".png");
    DeleteFileA(snapshot.c_str());
    const PlayRun run = RunPlay(r.name,
                                std::string(r.what) +
                                    " --key demo-key --secret demo-secret --window "
                                    "--size 320x180 --seconds 4 --snapshot \"" +
                                    snapshot + "\"",
                                120000);
    ASSERT_TRUE(run.started) << "cannot start " << QUORIX_WINE_PLAY_EXE;
    ASSERT_TRUE(run.ended) << "quorix-play did not end after its 4 seconds\n" << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("AV1 video: playing with decoder DAV1D_AV1"), std::string::npos)
        << run.out;
    ComScope com;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    ASSERT_TRUE(ReadImage(snapshot, &width, &height, &rgb)) << snapshot << "\n"
                                                            << run.out << run.err;
    ASSERT_EQ(width, kClipWidth);
    ASSERT_EQ(height, kClipHeight);
    double best = 0;
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < frames.size() / frame_bytes; ++i) {
      const std::vector<std::uint8_t> drawn =
          DrawnRgb(reinterpret_cast<const std::uint8_t*>(frames.data()) + i * frame_bytes);
      const double p = quorix::test::Psnr(rgb.data(), drawn.data(), drawn.size());
      if (p > best) best = p, best_index = i;
    }
    std::printf("%s snapshot: frame %zu of the clip at %.1f dB\n", r.name, best_index, best);
    EXPECT_GT(best, 35.0) << "the snapshot is none of the clip's pictures; nearest is frame "
                          << best_index;
  }
}

// What a script sees from command lines the Windows build refuses or answers without playing.
TEST(WinePlay, CommandLinesGetTheirExitCodes) {
  struct Case {
    const char* args;
    DWORD exit_code;
    const char* text;  // expected on stdout (exit 0) or stderr
  };
  const Case cases[] = {
      {"", 2, "quorix-play: "},
      {"--stream demo --key k --secret s --seconds 1 --wav x.wav", 2,
       "--wav is not available on Windows"},
      {"--stream demo --key k --secret s --seconds 1 --headless --snapshot x.png", 2,
       "needs a window"},
      {"--stream demo --key k --secret s --seconds 1 --headless --decoder NVDEC_H264", 1,
       "not available here"},
      {"--list-decoders", 0, "OpenH264"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const PlayRun run = RunPlay("cli" + std::to_string(index++), c.args, 60000);
    ASSERT_TRUE(run.started);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out << run.err;
    const std::string& where = c.exit_code == 0 ? run.out : run.err;
    EXPECT_NE(where.find(c.text), std::string::npos) << where;
    if (c.exit_code == 2) {
      EXPECT_EQ(run.out, "") << "a refused command line prints nothing on stdout";
    }
  }
}

// The embedding examples, given the demo stream and the credentials, play it through WASAPI
// (they hand over no window) and print what their callbacks hear.
TEST(WinePlay, TheEmbeddingExamplesPlayTheLiveDemoToTheSoundDevice) {
  ASSERT_EQ(std::atoi(Environment("QUORIX_WINE_SERVICE_PORT").c_str()), QUORIX_WINE_BUILD_PORT);
  const std::optional<quorix::wine::SinkCapture> sink =
      quorix::wine::SinkCapture::FromEnvironment();
  ASSERT_TRUE(sink.has_value());
  struct Example {
    const char* name;
    const char* path;
    const char* media_report;  // how the example prints the report that names the media
  };
  const Example examples[] = {
      {"c", QUORIX_WINE_EXAMPLE_C, "audio 1 (Opus), video 1 (H.264)"},
      {"cpp", QUORIX_WINE_EXAMPLE_CPP, "2 stream(s)"},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(e.name);
    const std::uint64_t sink_before = sink->size();
    const PlayRun run =
        RunProgram(e.path, std::string("example-") + e.name, "demo demo-key demo-secret 4", 120000);
    ASSERT_TRUE(run.started) << e.path;
    ASSERT_TRUE(run.ended) << run.out << run.err;
    EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
    EXPECT_NE(run.out.find("state 1"), std::string::npos) << "Playing\n" << run.out;
    EXPECT_NE(run.out.find(e.media_report), std::string::npos) << run.out;
    const std::vector<std::int16_t> left =
        sink->LeftChannelFrom(sink_before, 8 * quorix::wine::kSinkRate);
    const int toned =
        quorix::wine::CountToneBlocks(left, quorix::wine::kSinkRate / 20, kToneHz, 0.8, 1000.0);
    std::printf("example %s: %d blocks of 50 ms with the tone at the sink\n", e.name, toned);
    EXPECT_GE(toned, 20) << "about three seconds of the clip's sound";
  }
}

}  // namespace
