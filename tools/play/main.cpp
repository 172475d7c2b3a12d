// quorix-play: plays a live stream or a recording through the quorix-player shared library, the
// way an application embeds it (public headers only), with a status line, optional snapshot and
// WAV capture, and exit codes for scripts: 0 played, 1 runtime failure, 2 bad command line.
#include <quorix/player/player.hpp>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include "window_capture_win32.h"
#else
#include <SDL.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include "audio_capture.h"
#include "frame_capture.h"
#include "window_capture_x11.h"
#endif
#include "decoder_pick.h"
#include "play_options.h"
#include "play_window.h"
#include "player_monitor.h"
#include "status_line.h"

namespace {

using quorix::play::PlayOptions;
using quorix::player::QuorixPlayer;
using Clock = std::chrono::steady_clock;

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Set by SIGINT/SIGTERM; lock-free, so the handler may store into it.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnSignal(int) { g_interrupted.store(true, std::memory_order_relaxed); }

bool StdoutIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) == 1;
#endif
}

#if !defined(_WIN32)
// SDL's disk audio driver announces itself as critical on every opening; quorix-play chose that
// driver on purpose (headless or --wav), so those two lines are noise. Everything else SDL logs
// still reaches stderr. Runs on whichever thread logs.
extern "C" void SDLCALL FilterSdlLog(void*, int, SDL_LogPriority, const char* message) {
  if (message == nullptr) return;
  const std::string text(message);
  if (text.find("disk i/o audio driver") != std::string::npos ||
      text.rfind(" Writing to file [", 0) == 0) {
    return;
  }
  std::fprintf(stderr, "SDL: %s\n", message);
}
#endif

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// GPU names come as UTF-16 code units in a wide string; printed as UTF-8.
std::string Utf8(const std::wstring& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A 32-bit wchar_t may hold a whole code point; otherwise these are UTF-16 code units.
    std::uint32_t c = static_cast<std::uint32_t>(text[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      const std::uint32_t low = static_cast<std::uint32_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;  // unpaired or out of range
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int ListDecoders() {
  if (!quorix::player::InitSdk()) {
    std::fprintf(stderr, "quorix-play: the SDK failed to start\n");
    return kExitFailure;
  }
  int status = kExitOk;
  {
    QuorixPlayer player;
    if (!player.Init()) {
      std::fprintf(stderr, "quorix-play: the player failed to initialise\n");
      status = kExitFailure;
    } else {
      const auto& codecs = player.EnumerateVideoCodecs();
      if (codecs.empty()) std::printf("no video decoders (sound only)\n");
      for (const quorix::player::QuorixPlayerVideoCodec* codec : codecs) {
        std::printf("%-11s %-4s %-8s %s\n", codec->name().c_str(), codec->codec().c_str(),
                    codec->hardware() ? "hardware" : "software", codec->description().c_str());
        int index = 0;
        for (const quorix::player::QuorixPlayerGpu* gpu : codec->gpus()) {
          std::printf("    --gpu %d  %s\n", index++, Utf8(gpu->name()).c_str());
        }
      }
    }
  }
  quorix::player::ShutdownSdk();
  return status;
}

#if !defined(_WIN32)
// The scratch directory for the FIFO and the saved frames; removed by the destructor.
class ScratchDirectory {
 public:
  bool Create() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quorix-play-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  ~ScratchDirectory() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
#endif

std::vector<quorix::play::ListedDecoder> ListedDecoders(QuorixPlayer& player) {
  std::vector<quorix::play::ListedDecoder> listed;
  for (const quorix::player::QuorixPlayerVideoCodec* codec : player.EnumerateVideoCodecs()) {
    listed.push_back({codec->name(), codec->codec(), codec->hardware()});
  }
  return listed;
}

// Applies the settings, `decoder` as the video decoder (empty: none); a setting the library
// refused gets a message and false.
bool Configure(QuorixPlayer& player, const PlayOptions& o, HWND window,
               const std::string& decoder) {
  player.set_key(o.key);
  player.set_secret_key(o.secret);
  if (!o.stream_id.empty()) {
    quorix::player::QuorixPlayerLiveConfig live;
    live.set_stream_id(o.stream_id.c_str());
    player.Setup(&live);
  } else {
    quorix::player::QuorixPlayerPlaybackConfig playback;
    playback.set_playback_id(o.playback_id.c_str());
    player.Setup(&playback);
  }
  if (!decoder.empty()) {
    player.set_video_codec_name(decoder);
    if (player.video_codec_name() != decoder) {
      std::fprintf(stderr, "quorix-play: decoder %s is not available here (see --list-decoders)\n",
                   decoder.c_str());
      return false;
    }
  }
  if (o.gpu) {
    player.set_video_codec_gpu(*o.gpu);
    if (player.video_codec_gpu() != *o.gpu) {
      std::fprintf(stderr, "quorix-play: decoder %s has no GPU %u (see --list-decoders)\n",
                   decoder.c_str(), static_cast<unsigned>(*o.gpu));
      return false;
    }
  }
  player.set_buffer_time(o.buffer_ms);
  player.set_volume(o.volume);
  if (o.mute) player.Mute();
  if (o.background) player.set_background_color(static_cast<int>(*o.background));
  player.set_hwnd(window);
  return true;
}

// A player made and initialised; null (after a message) when the library refused it.
std::unique_ptr<QuorixPlayer> MakePlayer() {
  auto player = std::make_unique<QuorixPlayer>();
  if (!player->Init()) {
    std::fprintf(stderr, "quorix-play: the player failed to initialise\n");
    return nullptr;
  }
  return player;
}

// Configures `player` with `decoder`, makes `monitor` its listener and plays; false (after a
// message) when a setting was refused.
bool StartPlaying(QuorixPlayer& player, const PlayOptions& o, HWND window,
                  const std::string& decoder, quorix::play::PlayerMonitor* monitor) {
  if (!Configure(player, o, window, decoder)) return false;
  player.SetListener(monitor);
  player.Play();
  return true;
}

int Play(const PlayOptions& o) {
  const bool headless =
      o.present == quorix::play::PresentMode::kHeadless ||
      (o.present == quorix::play::PresentMode::kAuto && !quorix::play::DisplayAvailable());
  const bool want_snapshot = !o.snapshot_path.empty();
  const bool want_wav = !o.wav_path.empty();

  std::string error;
#if defined(_WIN32)
  // The Windows build draws with Direct3D 11 and plays through WASAPI: the picture can be read
  // back from the screen, but the sound goes straight to the device, with nothing to capture.
  if (want_wav) {
    std::fprintf(stderr, "quorix-play: --wav is not available on Windows\n");
    return kExitUsage;
  }
  if (want_snapshot && headless) {
    std::fprintf(stderr,
                 "quorix-play: --snapshot on Windows needs a window (leave out --headless)\n");
    return kExitUsage;
  }
  quorix::play::PlayWindow window;
  if (!headless && !window.Open(o.width, o.height, true, "quorix-play", &error)) {
    std::fprintf(stderr, "quorix-play: %s\n", error.c_str());
    return kExitFailure;
  }
#endif
  bool window_snapshot_ok = false;
  std::string window_snapshot_error = "the player did not play";
#if !defined(_WIN32)
  ScratchDirectory scratch;
  if ((want_snapshot || want_wav) && !scratch.Create()) {
    std::fprintf(stderr, "quorix-play: cannot create a scratch directory\n");
    return kExitFailure;
  }
  // SDL reads its drivers from the environment when its subsystems start, which the window
  // (video) and the library's audio output (audio) do below; nothing has started SDL yet.
  if (headless) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
  } else if (want_snapshot) {
    // Every present then puts one whole image to the X server, which the snapshot reads back.
    setenv("SDL_RENDER_DRIVER", "software", 1);
  }
  if (want_snapshot && headless) {
    setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
    // The dummy driver saves into the current directory; ours is the scratch directory.
    if (chdir(scratch.path().c_str()) != 0) {
      std::fprintf(stderr, "quorix-play: cannot enter %s\n", scratch.path().c_str());
      return kExitFailure;
    }
  }
  quorix::play::AudioCapture audio_capture;
  if (want_wav) {
    const std::string fifo = scratch.path() + "/audio.fifo";
    if (!audio_capture.Start(fifo, o.wav_path, &error)) {
      std::fprintf(stderr, "quorix-play: %s\n", error.c_str());
      return kExitFailure;
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
  } else if (headless && std::getenv("SDL_AUDIODRIVER") == nullptr) {
    // Headless plays nowhere, but still in real time: the disk driver paces like a device.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  }

  // Headless still gets a window, of the dummy driver: the surface needs one to draw at all.
  quorix::play::PlayWindow window;
  if (!window.Open(o.width, o.height, !headless, "quorix-play", &error)) {
    std::fprintf(stderr, "quorix-play: %s\n", error.c_str());
    return kExitFailure;
  }
  quorix::play::WindowCaptureX11 window_capture;
  if (want_snapshot && !headless && !window_capture.Attach(window.sdl_window())) {
    std::fprintf(stderr, "quorix-play: --snapshot in a window needs X11 (or use --headless)\n");
    return kExitUsage;
  }
#endif
  if (!quorix::player::InitSdk()) {
    std::fprintf(stderr, "quorix-play: the SDK failed to start\n");
    return kExitFailure;
  }

  const Clock::time_point start = Clock::now();
  // Replaced with the player when the stream's codec asks for another decoder.
  auto monitor = std::make_unique<quorix::play::PlayerMonitor>(start);
#if !defined(_WIN32)
  quorix::play::FrameCapture frames(scratch.path());
#endif
  int status = kExitOk;
  const char* ended_by = "the time given";
  // The stream's codec is known only once its session is established: the first player starts
  // with the usual H.264 decoder (or the one named), and is replaced by one with the decoder the
  // codec needs, or ended with a word, when the statistics tell otherwise. The decoder list is
  // the machine's, the same for every player made here.
  std::unique_ptr<QuorixPlayer> player = MakePlayer();
  std::vector<quorix::play::ListedDecoder> listed;
  std::string decoder;
  if (player) {
    listed = ListedDecoders(*player);
    decoder = quorix::play::InitialDecoder(listed, o.decoder);
    if (decoder.empty()) std::fprintf(stderr, "quorix-play: no software H.264 decoder listed\n");
    if (!StartPlaying(*player, o, window.handle(), decoder, monitor.get())) player.reset();
  }
  if (!player) {
    status = kExitFailure;
  } else {
    quorix::play::StatusLine status_line(stdout, StdoutIsTerminal());
    bool codec_checked = false;
    std::string noted;  // the decoder's note last printed
    std::size_t next_seek = 0, next_pause = 0, next_resume = 0;
    const bool recording = !o.playback_id.empty();
    Clock::time_point last_status{};
    [[maybe_unused]] Clock::time_point last_poll{};
    for (;;) {
      const double elapsed = SecondsSince(start);
      if (!window.Pump()) {
        ended_by = "closing the window";
        break;
      }
      if (g_interrupted.load(std::memory_order_relaxed)) {
        ended_by = "an interrupt";
        break;
      }
      if (o.seconds && elapsed >= *o.seconds) break;
      if (!codec_checked && !monitor->video_codec().empty()) {
        codec_checked = true;
        const quorix::play::DecoderPick pick =
            quorix::play::PickDecoder(listed, monitor->video_codec(), o.decoder);
        if (!pick.error.empty()) {
          status_line.Finish();
          std::fprintf(stderr, "quorix-play: %s\n", pick.error.c_str());
          status = kExitFailure;
          ended_by = "a video codec no decoder here decodes";
          break;
        }
        if (pick.decoder != decoder) {
          status_line.Finish();
          std::printf("quorix-play: %s video: playing with decoder %s\n",
                      monitor->video_codec().c_str(), pick.decoder.c_str());
          // The destructor joins every library thread: the old monitor hears nothing more.
          player.reset();
          decoder = pick.decoder;
          monitor = std::make_unique<quorix::play::PlayerMonitor>(start);
          player = MakePlayer();
          if (!player || !StartPlaying(*player, o, window.handle(), decoder, monitor.get())) {
            status = kExitFailure;
            ended_by = "a player that could not be made";
            break;
          }
          codec_checked = true;  // the codec is known; the new session reports the same
        }
      }
      // The library notes a fallback to software or a format the decoder refuses after the codec.
      if (const std::string codec = monitor->video_codec();
          codec.find(" (") != std::string::npos && codec != noted) {
        noted = codec;
        status_line.Finish();
        if (codec.find("not decoded: ") != std::string::npos) {
          std::fprintf(stderr, "quorix-play: this %s cannot be decoded here\n", codec.c_str());
          status = kExitFailure;
          ended_by = "a video format no decoder here decodes";
          break;
        }
        std::printf("quorix-play: video: %s\n", codec.c_str());
      }
      if (recording && monitor->stopped_reported()) {
        // The recording played to its end (or a seek went to it or past it).
        status_line.Finish();
        std::printf("quorix-play: end of recording at %.1f s\n", elapsed);
        ended_by = "the end of the recording";
        break;
      }
      if (!monitor->reached_playing() && elapsed >= o.playing_timeout) {
        status_line.Finish();
        std::fprintf(stderr, "quorix-play: no Playing state within %.1f s\n", o.playing_timeout);
        status = kExitFailure;
        ended_by = "the Playing timeout";
        break;
      }
      while (next_seek < o.seeks.size() && elapsed >= o.seeks[next_seek].at_seconds) {
        status_line.Finish();
        std::printf("quorix-play: seek to %lld ms at %.1f s\n",
                    static_cast<long long>(o.seeks[next_seek].position_ms), elapsed);
        player->Seek(o.seeks[next_seek].position_ms);
        ++next_seek;
      }
      while (next_pause < o.pauses.size() && elapsed >= o.pauses[next_pause]) {
        status_line.Finish();
        std::printf("quorix-play: pause at %.1f s\n", elapsed);
        player->Pause();
        ++next_pause;
      }
      while (next_resume < o.resumes.size() && elapsed >= o.resumes[next_resume]) {
        status_line.Finish();
        std::printf("quorix-play: resume at %.1f s\n", elapsed);
        player->Play();
        ++next_resume;
      }
      const Clock::time_point now = Clock::now();
      if (now - last_status >= std::chrono::milliseconds(250)) {
        status_line.Show(monitor->Read(), elapsed);
        last_status = now;
      }
#if !defined(_WIN32)
      if (want_snapshot && headless && now - last_poll >= std::chrono::milliseconds(200)) {
        frames.Poll();
        last_poll = now;
      }
#endif
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    status_line.Finish();
    // In a window the picture shown right now is the snapshot: the session still runs, so the
    // window has not been cleared yet.
    if (want_snapshot && !headless) {
#if defined(_WIN32)
      window_snapshot_ok =
          quorix::play::SaveWindowPicture(window.handle(), o.snapshot_path, &window_snapshot_error);
#else
      window_capture.Attach(window.sdl_window());  // the X11 window may have been replaced
      window_snapshot_ok = window_capture.Save(o.snapshot_path, &window_snapshot_error);
#endif
    }
  }

  // The destructor joins every library thread: no callback, draw or sound follows it.
  player.reset();
  quorix::player::ShutdownSdk();
  const double played = SecondsSince(start);

  std::printf("summary: %s %s, %.1f s until %s\n",
              o.stream_id.empty() ? "recording" : "live stream",
              o.stream_id.empty() ? o.playback_id.c_str() : o.stream_id.c_str(), played, ended_by);
  const quorix::play::PlayerSnapshot last = monitor->Read();
  if (monitor->reached_playing() && monitor->total_bytes() == 0 && monitor->max_fps() == 0) {
    // Statistics come once a second while a session is connected; a recording's windows may all
    // arrive sooner than the first of them.
    std::printf("summary: Playing after %.1f s; no statistics were reported while connected\n",
                static_cast<double>(monitor->first_playing_ms()) / 1000.0);
  } else if (monitor->reached_playing()) {
    std::printf(
        "summary: Playing after %.1f s; picture %dx%d, up to %d fps; %.0f kB received (%.0f kbit/s "
        "average); dropped %lld frames, %lld audio packets\n",
        static_cast<double>(monitor->first_playing_ms()) / 1000.0, monitor->picture_width(),
        monitor->picture_height(), monitor->max_fps(),
        static_cast<double>(monitor->total_bytes()) / 1000.0,
        played > 0 ? static_cast<double>(monitor->total_bytes()) * 8.0 / 1000.0 / played : 0.0,
        last.dropped_frames, last.dropped_audio_packets);
  } else {
    std::printf("summary: never reached Playing\n");
    status = kExitFailure;
  }
#if !defined(_WIN32)
  if (want_wav) {
    if (audio_capture.Stop(&error)) {
      std::printf(
          "summary: wav %s, %.2f s of 48 kHz stereo\n", o.wav_path.c_str(),
          static_cast<double>(audio_capture.frames()) / quorix::play::AudioCapture::kSampleRate);
      if (audio_capture.frames() == 0) {
        std::fprintf(stderr, "quorix-play: no sound was played into the WAV\n");
        status = kExitFailure;
      }
    } else {
      std::fprintf(stderr, "quorix-play: %s\n", error.c_str());
      status = kExitFailure;
    }
  }
#endif
  if (want_snapshot) {
#if defined(_WIN32)
    const bool saved = window_snapshot_ok;  // Windows has no headless snapshot
#else
    const bool saved = headless ? frames.Save(o.snapshot_path, &error) : window_snapshot_ok;
#endif
    if (!headless) error = window_snapshot_error;
    if (saved) {
      std::printf("summary: snapshot %s\n", o.snapshot_path.c_str());
    } else {
      std::fprintf(stderr, "quorix-play: %s\n", error.c_str());
      status = kExitFailure;
    }
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  PlayOptions options;
  std::string error;
  if (quorix::play::ParsePlayOptions(argc, argv, &options, &error) !=
      quorix::play::ParseOutcome::kOk) {
    std::fprintf(stderr, "quorix-play: %s\n%s", error.c_str(), quorix::play::UsageText());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(quorix::play::UsageText(), stdout);
    return kExitOk;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
#if !defined(_WIN32)
  std::signal(SIGPIPE, SIG_IGN);  // a closed stdout pipe must not kill us before the player stops
  SDL_LogSetOutputFunction(FilterSdlLog, nullptr);
#endif
  if (options.list_decoders) return ListDecoders();
  return Play(options);
}
