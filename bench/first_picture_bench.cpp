// How long the first picture takes from Play: the video pipeline with the platform's own surface
// (Direct3D 11 on Windows, SDL on Linux) on a real window, the session's connection stood in for
// by a fixed wait, and a decoder that gives a picture per unit at once. Each repetition measures
// Play -> first drawn picture twice, interleaved:
//
//   prepared    the pipeline as it runs: the presentation thread starts when the session
//               connects and makes the surface's device before any picture arrives;
//   baseline    the same, except that the surface prepares nothing, so the device is made with
//               the first picture (the order before the surface was prepared).
//
// and prints the medians and their ratio. On Linux each repetition also times the baseline of
// the figure: bare OpenH264 decoding the first IDR picture of the service's demo clip (its
// parameter sets and first access unit), so the start-up reads as a multiple of one decode on
// the same machine under the same load. A plain program (not Google Benchmark, which the
// Windows build does not have), so that it runs under Wine as well:
//
//   quorix_first_picture [REPETITIONS [CONNECT_MS [BUFFER_MS]]]     (defaults 9, 50 and 500,
//                                                                    quorix-play's buffer time)
// QUORIX_FIRST_PICTURE_VERBOSE=1 adds a line per run: where the time went.
//
// Exit status 1 when a picture is never drawn (no result), 0 otherwise.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <SDL.h>
#endif

#if defined(QUORIX_FIRST_PICTURE_IDR_BASELINE)
#include <wels/codec_api.h>

#include "bench_inputs.h"
#endif

#include "video/decode/decoder_impl.h"
#include "video/decode/media_frame.h"
#include "video/present/video_render.h"
#include "video/present/video_surface.h"

namespace {

using quorix::video::DecoderCallback;
using quorix::video::DecoderImpl;
using quorix::video::DecoderSelection;
using quorix::video::MediaFrame;
using quorix::video::PixelFormat;
using quorix::video::VideoCodecType;
using quorix::video::VideoRender;
using quorix::video::VideoSurface;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640, kHeight = 360;

// A picture per unit, at once: what is measured is the surface, not a decoder.
class InstantDecoder final : public DecoderImpl {
 public:
  bool Init(DecoderCallback* cb, const quorix::video::CodecConfig*) override {
    callback = cb;
    luma_.assign(static_cast<std::size_t>(kWidth) * kHeight, 120);
    chroma_.assign(static_cast<std::size_t>(kWidth) * kHeight / 2, 128);
    return true;
  }
  void Decode(const std::uint8_t*, std::int32_t, MediaFrame*) override {
    callback->OnInputSubmitted();
    y_plane = luma_.data();
    u_plane = chroma_.data();
    v_plane = chroma_.data() + chroma_.size() / 2;
    y_stride = kWidth;
    uv_stride = kWidth / 2;
    callback->SetWidth(kWidth);
    callback->SetHeight(kHeight);
    callback->SetPixelFormat(PixelFormat::I420);
    callback->OnPictureReady();
  }
  void Close() override {}

 private:
  std::vector<std::uint8_t> luma_, chroma_;
};

// The platform's surface with the time of its first draw; `prepare` false leaves out its
// preparation, as the pipeline worked before.
class TimedSurface final : public VideoSurface {
 public:
  TimedSurface(bool prepare, std::atomic<std::int64_t>* first_draw_ns)
      : inner_(VideoSurface::CreateForPlatform()),
        prepare_(prepare),
        first_draw_ns_(first_draw_ns) {}

  bool Prepare() override {
    if (!prepare_) return true;
    inner_->set_window(window());
    inner_->set_background_colour(background_colour());
    const Clock::time_point t = Clock::now();
    const bool ok = inner_->Prepare();
    prepare_ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    return ok;
  }
  bool Init() override {
    inner_->set_window(window());
    inner_->set_background_colour(background_colour());
    inner_->pixel_format = pixel_format;
    inner_->picture_width = picture_width;
    inner_->picture_height = picture_height;
    inner_->orientation = orientation;
    const Clock::time_point t = Clock::now();
    init_at = t;
    const bool ok = inner_->Init();
    init_ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    window_width = inner_->window_width;
    window_height = inner_->window_height;
    initialised = inner_->initialised;
    return ok;
  }
  void Release() override {
    inner_->Release();
    initialised = false;
  }
  void ReleasePicture() override {
    inner_->ReleasePicture();
    initialised = false;
  }
  bool Clear() override { return inner_->Clear(); }
  void UploadI420(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                  std::int32_t y_pitch, std::int32_t chroma_pitch) override {
    const Clock::time_point t = Clock::now();
    inner_->UploadI420(y, u, v, y_pitch, chroma_pitch);
    if (upload_ms < 0)
      upload_ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  }
  void UploadNV12(const std::uint8_t* y, const std::uint8_t* uv) override {
    inner_->UploadNV12(y, uv);
  }
  bool Draw() override {
    const Clock::time_point t = Clock::now();
    const bool ok = inner_->Draw();
    if (draw_ms < 0) draw_ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
    std::int64_t none = 0;
    const std::int64_t now = Clock::now().time_since_epoch().count();
    first_draw_ns_->compare_exchange_strong(none, now);
    return ok;
  }
  void ReleaseThreadResources() override { inner_->ReleaseThreadResources(); }

  // The last Prepare and Init, the first upload and Draw (milliseconds), for the verbose lines.
  double prepare_ms = 0, init_ms = 0, upload_ms = -1, draw_ms = -1;
  Clock::time_point init_at{};

 private:
  std::unique_ptr<VideoSurface> inner_;
  bool prepare_;
  std::atomic<std::int64_t>* first_draw_ns_;
};

// The window the application hands over, at the picture's size.
class Window {
 public:
  Window() {
#if defined(_WIN32)
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "QuorixFirstPicture";
    RegisterClassA(&window_class);
    handle_ =
        CreateWindowExA(0, "QuorixFirstPicture", "first picture", WS_POPUP | WS_VISIBLE, 0, 0,
                        kWidth, kHeight, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
#else
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
      window_ = SDL_CreateWindow("first picture", 0, 0, kWidth, kHeight, SDL_WINDOW_HIDDEN);
    }
#endif
  }
  ~Window() {
#if defined(_WIN32)
    if (handle_ != nullptr) DestroyWindow(handle_);
#else
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
#endif
  }
  void* handle() const {
#if defined(_WIN32)
    return handle_;
#else
    return window_;
#endif
  }

 private:
#if defined(_WIN32)
  HWND handle_ = nullptr;
#else
  SDL_Window* window_ = nullptr;
#endif
};

// One session's start: Play (PrepareSurface), the connection (a wait), reception (Start and the
// first units), until the first picture is drawn. Milliseconds, or a negative value when none was.
double MeasureOnce(bool prepare, int connect_ms, int buffer_ms) {
  Window window;
  if (window.handle() == nullptr) return -1;
  std::atomic<std::int64_t> first_draw_ns{0};
  VideoRender render;
  if (!render.Create(std::unique_ptr<VideoSurface>(new TimedSurface(prepare, &first_draw_ns))))
    return -1;
  render.surface()->set_window(window.handle());
  render.set_backend_factory([] { return std::unique_ptr<DecoderImpl>(new InstantDecoder()); });
  render.BeginReception(kSessionModeLive);
  DecoderSelection h264;
  h264.codec = VideoCodecType::H264;
  render.SelectDecoder(h264);
  render.set_buffer_time(static_cast<float>(buffer_ms) / 1000.0f);

  const Clock::time_point play = Clock::now();
  render.PrepareSurface();  // what the network thread does first after Play
  std::this_thread::sleep_for(std::chrono::milliseconds(connect_ms));
  render.Start();
  // Units keep arriving as they would from the connection (a stream at 250 frames per second,
  // so that the pacing of the pictures adds little to what is measured).
  const std::uint8_t unit[6] = {0, 0, 0, 1, 0x65, 0};
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(30);
  for (std::uint32_t i = 0; first_draw_ns.load() == 0 && Clock::now() < give_up; ++i) {
    quorix::video::MediaFramePtr frame =
        quorix::video::CreateMediaFrame(MediaFrame::kVideo, unit, sizeof unit);
    frame->rtp_timestamp = 90000 + i * 360;
    frame->nal_type = 5;
    render.PushFrame(std::move(frame));
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  const std::int64_t drawn = first_draw_ns.load();
  if (std::getenv("QUORIX_FIRST_PICTURE_VERBOSE") != nullptr) {
    const auto* timed = static_cast<TimedSurface*>(render.surface());
    std::printf(
        "  %s: prepare %.1f ms; first picture's init %.1f ms from %.1f ms after Play; first upload %.1f ms, draw %.1f ms\n",
        prepare ? "prepared" : "baseline", timed->prepare_ms, timed->init_ms,
        std::chrono::duration<double, std::milli>(timed->init_at - play).count(), timed->upload_ms,
        timed->draw_ms);
  }
  render.Stop();
  render.Destroy();
  if (drawn == 0) return -1;
  return static_cast<double>(drawn - play.time_since_epoch().count()) / 1e6;
}

#if defined(QUORIX_FIRST_PICTURE_IDR_BASELINE)
// Bare OpenH264 decoding the demo clip's parameter sets and first access unit (an IDR picture),
// milliseconds from the first byte handed in to the picture; negative when no picture came.
double MeasureFirstIdrDecode() {
  const auto clip = quorix::bench::DemoClip();
  if (!clip || clip->video.empty()) return -1;
  const auto with_start_code = [](const quorix::bench::Bytes& nal) {
    quorix::bench::Bytes out{0, 0, 0, 1};
    out.insert(out.end(), nal.begin(), nal.end());
    return out;
  };
  std::vector<quorix::bench::Bytes> units = {with_start_code(clip->sps),
                                             with_start_code(clip->pps)};
  for (const auto& nal : clip->video.front()) units.push_back(with_start_code(nal));
  ISVCDecoder* decoder = quorix::bench::OpenBareDecoder();
  if (decoder == nullptr) return -1;
  bool picture = false;
  const Clock::time_point t = Clock::now();
  for (const auto& unit : units) {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
    picture = picture || info.iBufferStatus == 1;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  quorix::bench::CloseBareDecoder(decoder);
  return picture ? ms : -1;
}
#endif

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int connect_ms = argc > 2 ? std::max(0, std::atoi(argv[2])) : 50;
  const int buffer_ms = argc > 3 ? std::clamp(std::atoi(argv[3]), 0, 2000) : 500;
#if !defined(_WIN32)
  if (std::getenv("SDL_VIDEODRIVER") == nullptr) setenv("SDL_VIDEODRIVER", "offscreen", 1);
#endif
  std::vector<double> prepared, baseline, idr;
  for (int r = 0; r < repetitions; ++r) {
#if defined(QUORIX_FIRST_PICTURE_IDR_BASELINE)
    const double decode_ms = MeasureFirstIdrDecode();
    if (decode_ms < 0) {
      std::fprintf(stderr, "quorix_first_picture: OpenH264 gave no first picture\n");
      return 1;
    }
    idr.push_back(decode_ms);
#endif
    // Interleaved, starting with either, so a change of load hits both alike.
    for (int k = 0; k < 2; ++k) {
      const bool prepare = (r + k) % 2 == 0;
      const double ms = MeasureOnce(prepare, connect_ms, buffer_ms);
      if (ms < 0) {
        std::fprintf(stderr, "quorix_first_picture: no picture was drawn\n");
        return 1;
      }
      (prepare ? prepared : baseline).push_back(ms);
    }
  }
  const double p = Median(prepared), b = Median(baseline);
  std::printf("Play -> first drawn picture, %dx%d, connection %d ms, buffer %d ms, medians of %d\n",
              kWidth, kHeight, connect_ms, buffer_ms, repetitions);
  std::printf("  %-44s %9.1f ms\n", "baseline: device made with the first picture", b);
  std::printf("  %-44s %9.1f ms   ratio %.2f\n", "prepared: device made while connecting", p,
              b > 0 ? p / b : 0.0);
  if (!idr.empty()) {
    const double d = Median(idr);
    std::printf("  %-44s %9.2f ms\n", "OpenH264's first IDR decode (320x180)", d);
    std::printf("  %-44s %9.1f x   %9.1f x\n", "baseline, prepared / first IDR decode",
                d > 0 ? b / d : 0.0, d > 0 ? p / d : 0.0);
  }
  return 0;
}
