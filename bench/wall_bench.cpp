// A video wall in one process, drawing and with sound: what N players (16 by default) of one live
// clip cost, set against N bare OpenH264 decoders decoding the same clip at its frame rate in the
// same run. Not a Google Benchmark: the figures are rates over seconds of real playback.
//
//   quorix_wall_bench --clip FILE.h264 --audio FILE.opus [--fps 30] [--players 16]
//                     [--seconds 6] [--width 640 --height 360] [--out FILE.json]
//
// Phases alternate (bare, wall, bare, wall) so a change of load on the machine hits both; the
// medians of the two are compared. Process CPU is CLOCK_PROCESS_CPUTIME_ID over each measured
// interval; the reference service runs in a child process (forked before any thread exists), so
// its packetising and encryption do not count. Players use the public C++ API, each drawing into
// its own hidden SDL window of the dummy video driver with the software renderer (the drawing
// stays in this process, where it is measured) and playing sound through SDL's dummy audio
// driver (the process's one shared device). The presenter thread's own CPU, divided by the
// pictures it drew, is the drawing cost per picture.
//
// Output: text on stdout, and with --out rows {"name", "case", "base", "unit", "baseline"} as
// JSON. Exits non-zero when a player cannot start or a phase draws no picture.
#include <quorix/player/player.hpp>

#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/sdl/sdl_shared_device.h"
#include "demo_player.h"
#include "service_child.h"
#include "service_config.h"
#include "stream/stream.h"
#include "video/present/sdl/sdl_presenter.h"
#include "video/present/sdl/video_surface_sdl.h"

namespace {

using quorix::player::QuorixPlayer;
using Clock = std::chrono::steady_clock;

struct Options {
  std::string clip, audio, out;
  int fps = 30;
  int players = 16;
  double seconds = 6.0;
  int width = 640, height = 360;
};

double CpuSeconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
}

// The NAL units of an Annex B stream, each with its start code.
std::vector<std::vector<std::uint8_t>> SplitNalUnits(const std::vector<std::uint8_t>& data) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  }
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : data.size();
    units.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(starts[k]),
                       data.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

int NalType(const std::vector<std::uint8_t>& unit) {
  const std::size_t header = unit.size() > 3 && unit[2] == 1 ? 3 : 4;
  return unit.size() > header ? unit[header] & 0x1F : -1;
}

// ---- the reference service in a child process ----

using quorix::test::ServiceChild;
using quorix::test::StopServiceChild;

ServiceChild StartService(const Options& o) {
  quorix::service::ServiceConfig config = quorix::service::ServiceConfig::Default();
  config.port = 0;
  config.max_connections = 256;
  for (auto& entry : config.streams) {
    entry.video = o.clip;
    entry.audio = o.audio;
    entry.fps = o.fps;
  }
  return quorix::test::StartServiceChild(config);
}

// ---- phase 1: bare decoders ----

double BarePhase(const Options& o, const std::vector<std::vector<std::uint8_t>>& units,
                 std::uint64_t* pictures_out) {
  std::atomic<bool> measuring{false}, done{false};
  std::atomic<std::uint64_t> pictures{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < o.players; ++p) {
    threads.emplace_back([&] {
      ISVCDecoder* decoder = nullptr;
      if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return;
      SDecodingParam param{};
      param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
      decoder->Initialize(&param);
      const auto period = std::chrono::duration<double>(1.0 / o.fps);
      Clock::time_point next = Clock::now();
      std::size_t i = 0;
      while (!done.load()) {
        const std::vector<std::uint8_t>& unit = units[i];
        i = (i + 1) % units.size();
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
        const int type = NalType(unit);
        if (type == 1 || type == 5) {
          if (info.iBufferStatus == 1 && measuring.load()) pictures.fetch_add(1);
          next += std::chrono::duration_cast<Clock::duration>(period);
          std::this_thread::sleep_until(next);
        }
      }
      decoder->Uninitialize();
      WelsDestroyDecoder(decoder);
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));  // decoders created, first IDR decoded
  measuring = true;
  const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  measuring = false;
  done = true;
  for (std::thread& t : threads) t.join();
  *pictures_out = pictures.load();
  return cpu / wall;
}

// ---- phase 2: the wall of players ----

class Listener final : public quorix::player::QuorixPlayerListener {
 public:
  void OnAudioWaveform(QuorixPlayer*, short) override { waveforms.fetch_add(1); }
  void OnStateChanged(QuorixPlayer*, quorix::player::QuorixPlayerState state) override {
    if (state == quorix::player::QuorixPlayerStatePlaying) playing = true;
  }
  void OnStats(QuorixPlayer*, quorix::player::QuorixPlayerStats* stats) override {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto* s : stats->streams()) {
      if (s->type() == 0) {
        audio_dropped = std::max(
            audio_dropped,
            static_cast<quorix::player::QuorixPlayerStatsAudioStream*>(s)->dropped_packets());
      } else {
        auto* v = static_cast<quorix::player::QuorixPlayerStatsVideoStream*>(s);
        video_dropped = std::max(video_dropped, v->dropped_frames());
        frames += v->frame_rate();
      }
    }
  }
  std::atomic<std::uint64_t> waveforms{0};
  std::atomic<bool> playing{false};
  std::mutex mutex;
  long long audio_dropped = 0, video_dropped = 0, frames = 0;
};

struct WallResult {
  double cpu_per_second = 0;            // process CPU seconds per second
  double presenter_per_second = 0;      // presenter thread CPU seconds per second
  std::uint64_t drawn = 0;              // pictures drawn in the interval
  double min_waveforms_per_second = 0;  // the quietest player's audio packets per second
  double mix_ms_per_buffer = 0;         // the shared device's mixing (16 pulls) per 10 ms buffer
  double buffers_per_second = 0;        // device buffers mixed per second (100 is real time)
  long long audio_dropped = 0, video_dropped = 0;
  bool ok = false;
};

WallResult WallPhase(const Options& o, clockid_t presenter_clock) {
  WallResult r;
  std::vector<SDL_Window*> windows;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<QuorixPlayer>> players;
  for (int p = 0; p < o.players; ++p) {
    SDL_Window* window = SDL_CreateWindow("wall", 0, 0, o.width, o.height, SDL_WINDOW_HIDDEN);
    if (window == nullptr) return r;
    windows.push_back(window);
    listeners.push_back(std::make_unique<Listener>());
    auto player = std::make_unique<QuorixPlayer>();
    if (!quorix::test::SetUpDemoPlayer(*player, listeners.back().get(),
                                       reinterpret_cast<HWND>(window))) {
      return r;
    }
    player->Play();
    players.push_back(std::move(player));
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline && !std::all_of(listeners.begin(), listeners.end(),
                                                 [](const auto& l) { return l->playing.load(); })) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));  // past start-up and the first statistics

  std::vector<std::uint64_t> waveforms0;
  long long audio_dropped0 = 0, video_dropped0 = 0;
  for (auto& l : listeners) {
    waveforms0.push_back(l->waveforms.load());
    std::lock_guard<std::mutex> lock(l->mutex);
    audio_dropped0 += l->audio_dropped;
    video_dropped0 += l->video_dropped;
  }
  const std::uint64_t drawn0 = quorix::video::VideoSurfaceSDL::DrawnPictures();
  auto& device = quorix::audio::SdlSharedAudioDevice::Instance();
  const std::uint64_t buffers0 = device.mixed_buffers();
  const double mix0 = device.mix_seconds();
  const double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double presenter0 = CpuSeconds(presenter_clock);
  const Clock::time_point t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  r.cpu_per_second = (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / wall;
  r.presenter_per_second = (CpuSeconds(presenter_clock) - presenter0) / wall;
  r.drawn = quorix::video::VideoSurfaceSDL::DrawnPictures() - drawn0;
  const std::uint64_t buffers = device.mixed_buffers() - buffers0;
  r.buffers_per_second = static_cast<double>(buffers) / wall;
  r.mix_ms_per_buffer =
      buffers > 0 ? (device.mix_seconds() - mix0) * 1e3 / static_cast<double>(buffers) : 0;
  r.min_waveforms_per_second = 1e9;
  long long audio_dropped = 0, video_dropped = 0;
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    r.min_waveforms_per_second =
        std::min(r.min_waveforms_per_second,
                 static_cast<double>(listeners[i]->waveforms.load() - waveforms0[i]) / wall);
    std::lock_guard<std::mutex> lock(listeners[i]->mutex);
    audio_dropped += listeners[i]->audio_dropped;
    video_dropped += listeners[i]->video_dropped;
  }
  r.audio_dropped = audio_dropped - audio_dropped0;
  r.video_dropped = video_dropped - video_dropped0;
  r.ok = r.drawn > 0 && quorix::audio::SdlSharedAudioDevice::Instance().source_count() ==
                            static_cast<std::size_t>(o.players);
  players.clear();
  for (SDL_Window* window : windows) SDL_DestroyWindow(window);
  return r;
}

double Median2(double a, double b) { return (a + b) / 2.0; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--clip")
      o.clip = value;
    else if (flag == "--audio")
      o.audio = value;
    else if (flag == "--out")
      o.out = value;
    else if (flag == "--fps")
      o.fps = std::atoi(value.c_str());
    else if (flag == "--players")
      o.players = std::atoi(value.c_str());
    else if (flag == "--seconds")
      o.seconds = std::atof(value.c_str());
    else if (flag == "--width")
      o.width = std::atoi(value.c_str());
    else if (flag == "--height")
      o.height = std::atoi(value.c_str());
    else {
      std::fprintf(stderr, "quorix_wall_bench: unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (o.clip.empty() || o.audio.empty() || o.players < 1 || o.fps < 1) {
    std::fprintf(stderr,
                 "usage: quorix_wall_bench --clip FILE.h264 --audio FILE.opus [--fps 30] "
                 "[--players 16] [--seconds 6] [--width 640 --height 360] [--out FILE.json]\n");
    return 2;
  }
  const auto units = SplitNalUnits(ReadBytes(o.clip));
  if (units.empty()) {
    std::fprintf(stderr, "quorix_wall_bench: no NAL units in %s\n", o.clip.c_str());
    return 1;
  }
  ServiceChild service = StartService(o);  // before any thread of this process exists
  if (service.port == 0) {
    std::fprintf(stderr, "quorix_wall_bench: the service did not start\n");
    StopServiceChild(service);
    return 1;
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_RENDER_DRIVER", "software", 0);
  setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  quorix::player::InitSdk();
  quorix::stream::Stream::OverrideEndpointForTests("127.0.0.1", service.port);
  SDL_InitSubSystem(SDL_INIT_VIDEO);
  // The presenter held for the whole run, and its CPU clock.
  quorix::video::SdlPresenter::Reference presenter = quorix::video::SdlPresenter::Acquire();
  clockid_t presenter_clock = CLOCK_THREAD_CPUTIME_ID;
  presenter->Run([&] { pthread_getcpuclockid(pthread_self(), &presenter_clock); });

  double bare[2] = {}, wall_cpu[2] = {}, presenter_cpu[2] = {};
  std::uint64_t bare_pictures = 0;
  WallResult results[2];
  bool ok = true;
  for (int round = 0; round < 2; ++round) {
    bare[round] = BarePhase(o, units, &bare_pictures);
    results[round] = WallPhase(o, presenter_clock);
    ok = ok && results[round].ok && bare_pictures > 0;
    wall_cpu[round] = results[round].cpu_per_second;
    presenter_cpu[round] = results[round].presenter_per_second;
    std::printf(
        "round %d: bare %.1f ms/s (%llu pictures), wall %.1f ms/s, presenter %.1f ms/s, "
        "%llu drawn, quietest player %.1f audio packets/s, drops audio %lld video %lld, "
        "mixing %.3f ms a buffer, %.1f buffers/s\n",
        round, bare[round] * 1e3, static_cast<unsigned long long>(bare_pictures),
        wall_cpu[round] * 1e3, presenter_cpu[round] * 1e3,
        static_cast<unsigned long long>(results[round].drawn),
        results[round].min_waveforms_per_second, results[round].audio_dropped,
        results[round].video_dropped, results[round].mix_ms_per_buffer,
        results[round].buffers_per_second);
  }
  presenter = quorix::video::SdlPresenter::Reference();  // the last reference: its thread ends
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  quorix::player::ShutdownSdk();
  StopServiceChild(service);

  const double bare_m = Median2(bare[0], bare[1]);
  const double wall_m = Median2(wall_cpu[0], wall_cpu[1]);
  const double drawn_per_s =
      (static_cast<double>(results[0].drawn + results[1].drawn)) / (2 * o.seconds);
  const double draw_ms =
      drawn_per_s > 0 ? Median2(presenter_cpu[0], presenter_cpu[1]) * 1e3 / drawn_per_s : 0;
  const long long audio_drops = results[0].audio_dropped + results[1].audio_dropped;
  const long long video_drops = results[0].video_dropped + results[1].video_dropped;
  const double quietest =
      std::min(results[0].min_waveforms_per_second, results[1].min_waveforms_per_second);
  std::printf(
      "\n%d players drawing %dx%d with sound: %.2fx %d bare OpenH264 decoders "
      "(%.1f vs %.1f ms CPU/s)\n",
      o.players, o.width, o.height, wall_m / bare_m, o.players, wall_m * 1e3, bare_m * 1e3);
  std::printf("drawing on the presenter: %.3f ms a picture (%.0f pictures/s, %.1f ms/s)\n", draw_ms,
              drawn_per_s, Median2(presenter_cpu[0], presenter_cpu[1]) * 1e3);
  std::printf(
      "drops over %.0f s: audio %lld packets, video %lld frames; quietest player %.1f "
      "audio packets/s (50 is all of them)\n",
      2 * o.seconds, audio_drops, video_drops, quietest);
  if (!o.out.empty()) {
    std::ofstream out(o.out);
    char line[512];
    out << "{\"rows\": [\n";
    std::snprintf(
        line, sizeof(line),
        "{\"name\": \"wall of %d, drawing and sound: CPU\", \"case\": %.6g, \"base\": %.6g, "
        "\"unit\": \"ms/s\", \"baseline\": \"%d bare OpenH264 decoders\"},\n",
        o.players, wall_m * 1e3, bare_m * 1e3, o.players);
    out << line;
    std::snprintf(line, sizeof(line),
                  "{\"name\": \"drawing per picture (presenter)\", \"case\": %.6g, \"base\": %.6g, "
                  "\"unit\": \"ms\", \"baseline\": \"one frame interval\"},\n",
                  draw_ms, 1e3 / o.fps);
    out << line;
    std::snprintf(line, sizeof(line),
                  "{\"name\": \"wall drops (audio packets + video frames)\", \"case\": %lld, "
                  "\"base\": 0, \"unit\": \"count\", \"baseline\": \"none\"}\n",
                  audio_drops + video_drops);
    out << line << "]}\n";
  }
  return ok ? 0 : 1;
}
