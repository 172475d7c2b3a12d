// Load benchmark of whole players: what one player and walls of players cost the process, set
// against OpenH264 alone decoding the same clip at the same time. Not a Google Benchmark: the
// figures are rates over seconds of real playback (CPU milliseconds per second, wake-ups per
// second, resident memory), so each phase plays for a few seconds and reads every thread's
// counters from /proc/self/task before and after.
//
//   quorix_player_load --clip FILE.h264 --audio FILE.opus [--fps 30] [--out FILE.json] [--quick]
//
// The reference service runs in a child process (forked before any thread exists), so its
// packetising and encryption do not count; the players use the public C++ API, without a window
// (nothing is drawn) except in the first-picture-drawn phase (a hidden window of SDL's dummy video
// driver), with SDL's dummy audio driver unless the environment chooses another. The
// baseline is a thread of this process that decodes the same clip with the bare library at the
// clip's frame rate while each phase runs ("bare decoder"); its CPU and wake-ups are measured
// in the same interval as the players'. Every thread that is neither that one nor the main
// thread belongs to the library (SDL's audio threads included).
//
// Output: one row per figure, {"name", "case", "base", "unit", "baseline"}, as JSON to --out
// (scripts/bench folds the rows into its table) and as text on stdout. Exits non-zero when the
// service or a player cannot start or a phase shows no decoded picture.
#include <SDL.h>
#include <quorix/player/player.hpp>

#include <opus/opus.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "annexb_reader.h"
#include "audio/sdl/sdl_shared_device.h"
#include "bench_inputs.h"
#include "core/player_context.h"
#include "opus_packet_reader.h"
#include "service_child.h"
#include "service_config.h"
#include "stream/pull_stream.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/srtp_receive_session.h"
#include "task_counters.h"
#include "video/present/sdl/video_surface_sdl.h"

namespace {

using quorix::player::QuorixPlayer;
using quorix::player::QuorixPlayerListener;
using quorix::player::QuorixPlayerState;
using quorix::player::QuorixPlayerStats;
using Clock = std::chrono::steady_clock;

constexpr const char* kStreamId = "bench";
constexpr const char* kKey = "benchkey";
constexpr const char* kSecret = "benchsecret";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void SleepSeconds(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- per-thread counters ----

using quorix::bench::SampleTasks;
using quorix::bench::TaskMap;
using quorix::bench::TaskSample;

std::uint64_t ResidentBytes() {
  long pages = 0, resident = 0;
  std::istringstream(ReadFile("/proc/self/statm")) >> pages >> resident;
  return static_cast<std::uint64_t>(resident) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// CPU and wake-ups of a group of threads over one interval.
struct Usage {
  double cpu_ms_per_s = 0;
  double wakeups_per_s = 0;
  int threads = 0;
};

struct Interval {
  TaskMap before, after;
  double seconds = 0;

  // Threads alive at the end; those born during the interval count from zero.
  Usage Of(const std::function<bool(int tid, const TaskSample&)>& select) const {
    Usage usage;
    for (const auto& [tid, end] : after) {
      if (!select(tid, end)) continue;
      TaskSample start;
      if (auto found = before.find(tid); found != before.end()) start = found->second;
      usage.cpu_ms_per_s += static_cast<double>(end.run_ns - start.run_ns) / 1e6 / seconds;
      usage.wakeups_per_s += static_cast<double>(end.voluntary - start.voluntary) / seconds;
      ++usage.threads;
    }
    return usage;
  }
};

Interval Measure(double seconds) {
  Interval interval;
  interval.before = SampleTasks();
  const Clock::time_point start = Clock::now();
  SleepSeconds(seconds);
  interval.seconds = SecondsSince(start);
  interval.after = SampleTasks();
  return interval;
}

// ---- the clip and the bare decoder ----

struct ClipUnits {
  std::vector<std::vector<std::uint8_t>> nal_units;  // with 4-byte start codes, in order
  std::vector<std::size_t> picture_ends;             // index past each access unit's last NAL
};

ClipUnits LoadClipUnits(const std::string& path) {
  ClipUnits clip;
  const std::string bytes = ReadFile(path);
  const auto units = quorix::service::GroupAccessUnits(quorix::service::SplitAnnexB(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  for (const auto& access_unit : units) {
    for (const auto& nal : access_unit) {
      std::vector<std::uint8_t> unit{0, 0, 0, 1};
      unit.insert(unit.end(), nal.begin(), nal.end());
      clip.nal_units.push_back(std::move(unit));
    }
    clip.picture_ends.push_back(clip.nal_units.size());
  }
  return clip;
}

using quorix::bench::CloseBareDecoder;
using quorix::bench::OpenBareDecoder;

// Decodes access unit `index` NAL by NAL, as the player's back-end does; true when it yielded
// a picture.
bool DecodePicture(ISVCDecoder* decoder, const ClipUnits& clip, std::size_t index) {
  const std::size_t first = index == 0 ? 0 : clip.picture_ends[index - 1];
  bool picture = false;
  for (std::size_t i = first; i < clip.picture_ends[index]; ++i) {
    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    SBufferInfo info{};
    const auto& unit = clip.nal_units[i];
    decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
    picture = picture || info.iBufferStatus == 1;
  }
  return picture;
}

// The baseline: the clip decoded at its frame rate by the bare library on a thread of its own,
// sleeping to absolute deadlines between pictures.
class PacedDecoder {
 public:
  PacedDecoder(const ClipUnits& clip, double fps) : clip_(clip), fps_(fps) {}
  ~PacedDecoder() { Stop(); }

  void Start() {
    stop_.store(false);
    thread_ = std::thread([this] { Run(); });
    while (tid_.load() == 0) std::this_thread::yield();
  }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    tid_.store(0);
  }
  int tid() const { return tid_.load(); }
  std::uint64_t pictures() const { return pictures_.load(); }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "bare-decoder");
    tid_.store(static_cast<int>(gettid()));
    ISVCDecoder* decoder = OpenBareDecoder();
    if (decoder == nullptr) return;
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long step_ns = static_cast<long>(1e9 / fps_);
    std::size_t index = 0;
    while (!stop_.load()) {
      if (DecodePicture(decoder, clip_, index)) pictures_.fetch_add(1);
      index = (index + 1) % clip_.picture_ends.size();
      next.tv_nsec += step_ns;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        next.tv_sec += 1;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    CloseBareDecoder(decoder);
  }

  const ClipUnits& clip_;
  double fps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> tid_{0};
  std::atomic<std::uint64_t> pictures_{0};
};

// ---- libsrtp alone on the clip's packets ----

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU milliseconds that the bare srtp_unprotect takes for one second of the stream a player
// receives: the clip's first second of video as the service packetises it (1200-byte payloads,
// 80-bit tags) and the sound's first 50 packets (32-bit tags), protected by the service's sender
// and rebuilt beforehand, so only the library call is timed. The median of
// `passes` fresh seconds (a replayed packet would be refused). The floor under the network
// thread's CPU with this machine's libsrtp and its crypto back-end. Needs srtp_init.
double LibsrtpMsPerStreamSecond(const ClipUnits& clip,
                                const std::vector<quorix::service::OpusPacket>& sound, double fps,
                                int passes, double* packets_per_second) {
  constexpr std::size_t kPayloadBudget = 1200;
  if (sound.size() < 50) return 0;
  std::vector<quorix::bench::Bytes> units;
  const std::size_t pictures =
      std::min<std::size_t>(clip.picture_ends.size(), static_cast<std::size_t>(fps));
  const std::size_t nal_count = pictures > 0 ? clip.picture_ends[pictures - 1] : 0;
  for (std::size_t i = 0; i < nal_count; ++i) {
    units.emplace_back(clip.nal_units[i].begin() + 4, clip.nal_units[i].end());
  }
  const std::vector<quorix::bench::Bytes> video =
      quorix::bench::PacketizeH264Units(units, kPayloadBudget);
  *packets_per_second =
      static_cast<double>(video.size() + 50) * fps / static_cast<double>(pictures);
  quorix::stream::SrtpKeyMaterial key{};
  std::memcpy(key.data(), quorix::bench::BenchKey().data(), key.size());
  constexpr std::uint32_t kVideoSsrc = 0x11111111, kAudioSsrc = 0x22222222;
  auto video_sender = quorix::service::SrtpSender::Create(quorix::bench::BenchKey(), kVideoSsrc,
                                                          quorix::service::kVideoTagBytes, 1000);
  auto audio_sender = quorix::service::SrtpSender::Create(quorix::bench::BenchKey(), kAudioSsrc,
                                                          quorix::service::kAudioTagBytes, 1000);
  const quorix::bench::BareSrtpSession video_session(quorix::stream::SrtpMediaKind::kVideo,
                                                     kVideoSsrc, key, 1000);
  const quorix::bench::BareSrtpSession audio_session(quorix::stream::SrtpMediaKind::kAudio,
                                                     kAudioSsrc, key, 1000);
  if (!video_sender || !audio_sender || video_session.get() == nullptr ||
      audio_session.get() == nullptr) {
    return 0;
  }
  struct Packet {
    quorix::bench::Bytes bytes;
    srtp_t session;
  };
  std::vector<double> ms;
  quorix::bench::Bytes wire(quorix::stream::RtpPacketRebuilder::kCapacity);
  for (int pass = 0; pass < passes; ++pass) {
    std::vector<Packet> packets;
    auto add = [&](quorix::service::SrtpSender& sender, std::uint32_t ssrc,
                   const quorix::bench::Bytes& payload, srtp_t session) {
      const std::size_t n = sender.Protect(false, 96, 0, payload, wire);
      if (n == 0) return;
      quorix::bench::Bytes rebuilt(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(n));
      quorix::stream::RtpPacketRebuilder::RebuiltToWire(rebuilt);  // the swap is its own inverse
      rebuilt[8] = static_cast<std::uint8_t>(ssrc >> 24);
      rebuilt[9] = static_cast<std::uint8_t>(ssrc >> 16);
      rebuilt[10] = static_cast<std::uint8_t>(ssrc >> 8);
      rebuilt[11] = static_cast<std::uint8_t>(ssrc);
      packets.push_back({std::move(rebuilt), session});
    };
    for (const auto& payload : video) add(*video_sender, kVideoSsrc, payload, video_session.get());
    for (int i = 0; i < 50; ++i)
      add(*audio_sender, kAudioSsrc, sound[i].bytes, audio_session.get());
    const double start = ThreadCpuSeconds();
    for (Packet& packet : packets) {
      int length = static_cast<int>(packet.bytes.size());
      if (srtp_unprotect(packet.session, packet.bytes.data(), &length) != srtp_err_status_ok) {
        return 0;
      }
    }
    ms.push_back((ThreadCpuSeconds() - start) * 1e3 * fps / static_cast<double>(pictures));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// CPU milliseconds the bare libopus takes to decode one second of the sound (its first 50
// packets, 48 kHz stereo, as the player decodes them): the median of `passes` fresh decoders.
double LibopusMsPerStreamSecond(const std::vector<quorix::service::OpusPacket>& sound, int passes) {
  if (sound.size() < 50) return 0;
  std::vector<double> ms;
  std::vector<opus_int16> pcm(5760 * 2);
  for (int pass = 0; pass < passes; ++pass) {
    int error = 0;
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &error);
    if (decoder == nullptr) return 0;
    const double start = ThreadCpuSeconds();
    for (int i = 0; i < 50; ++i) {
      const auto& packet = sound[static_cast<std::size_t>(i)].bytes;
      if (opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(),
                      5760, 0) < 0) {
        opus_decoder_destroy(decoder);
        return 0;
      }
    }
    ms.push_back((ThreadCpuSeconds() - start) * 1e3);
    opus_decoder_destroy(decoder);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// ---- the service in a child process ----

using quorix::test::ServiceChild;
using quorix::test::StopServiceChild;

ServiceChild StartService(const std::string& clip, const std::string& audio, double fps) {
  quorix::service::ServiceConfig config;
  config.port = 0;
  config.accounts.push_back({kKey, kSecret});
  quorix::service::MediaEntry entry;
  entry.id = kStreamId;
  entry.video = clip;
  entry.audio = audio;
  entry.fps = fps;
  config.streams.push_back(entry);
  config.max_connections = 64;
  return quorix::test::StartServiceChild(config, getenv("QUORIX_BENCH_SERVICE_LOG") != nullptr);
}

// Resident bytes one bare 720p decoder adds, measured in a child process so that nothing the
// decoders free stays in this process's heap: the median over `count` decoders that each
// decoded the clip's first second.
double BareDecoderBytes(const ClipUnits& clip, int count, double fps) {
  int result_pipe[2];
  if (pipe(result_pipe) != 0) return 0;
  const pid_t pid = fork();
  if (pid == 0) {
    close(result_pipe[0]);
    std::vector<ISVCDecoder*> decoders;
    const std::uint64_t before = ResidentBytes();
    const std::size_t pictures =
        std::min<std::size_t>(clip.picture_ends.size(), static_cast<std::size_t>(fps));
    for (int i = 0; i < count; ++i) {
      ISVCDecoder* decoder = OpenBareDecoder();
      for (std::size_t p = 0; p < pictures; ++p) DecodePicture(decoder, clip, p);
      decoders.push_back(decoder);
    }
    const double per = static_cast<double>(ResidentBytes() - before) / count;
    (void)!write(result_pipe[1], &per, sizeof per);
    for (ISVCDecoder* decoder : decoders) CloseBareDecoder(decoder);
    _exit(0);
  }
  close(result_pipe[1]);
  double per = 0;
  if (read(result_pipe[0], &per, sizeof per) != sizeof per) per = 0;
  close(result_pipe[0]);
  waitpid(pid, nullptr, 0);
  return per;
}

// Milliseconds to open a bare decoder and decode the clip's first picture (the floor of a
// player's first picture, less the connection).
double BareFirstPictureMs(const ClipUnits& clip) {
  const Clock::time_point start = Clock::now();
  ISVCDecoder* decoder = OpenBareDecoder();
  DecodePicture(decoder, clip, 0);
  const double ms = SecondsSince(start) * 1000.0;
  CloseBareDecoder(decoder);
  return ms;
}

// ---- players ----

class CountingListener final : public QuorixPlayerListener {
 public:
  void OnStateChanged(QuorixPlayer*, QuorixPlayerState state) override {
    if (state == quorix::player::QuorixPlayerStatePlaying) playing.store(true);
  }
  void OnStats(QuorixPlayer*, QuorixPlayerStats* stats) override {
    if (stats->received_bytes() > 0 && first_report_s.load() < 0) {
      first_report_s.store(SecondsSince(play_time));
    }
    for (auto* stream : stats->streams()) {
      if (stream->type() == 0) {
        audio_dropped.store(
            static_cast<quorix::player::QuorixPlayerStatsAudioStream*>(stream)->dropped_packets());
      } else {
        video_dropped.store(
            static_cast<quorix::player::QuorixPlayerStatsVideoStream*>(stream)->dropped_frames());
      }
    }
  }
  Clock::time_point play_time;
  std::atomic<bool> playing{false};
  std::atomic<double> first_report_s{-1};
  std::atomic<long long> audio_dropped{0};
  std::atomic<long long> video_dropped{0};
};

struct BenchPlayer {
  CountingListener listener;
  QuorixPlayer player;

  bool Setup(unsigned short buffer_ms) {
    if (!player.Init()) return false;
    player.SetListener(&listener);
    player.set_key(kKey);
    player.set_secret_key(kSecret);
    quorix::player::QuorixPlayerLiveConfig config;
    config.set_stream_id(kStreamId);
    player.Setup(&config);
    player.set_video_codec_name("OpenH264");
    player.set_buffer_time(buffer_ms);
    return true;
  }
  void Play() {
    listener.play_time = Clock::now();
    player.Play();
  }
  quorix::stream::PullStream* session() {
    PlayerContext* context = quorix::core::ContextOf(&player);
    return context != nullptr ? dynamic_cast<quorix::stream::PullStream*>(context->stream.get())
                              : nullptr;
  }
  std::uint64_t decoded_pictures() {
    auto* s = session();
    return s != nullptr && s->video_render() != nullptr
               ? s->video_render()->Statistics().decoded_frames
               : 0;
  }
  bool has_picture() {
    auto* s = session();
    return s != nullptr && s->video_render() != nullptr &&
           s->video_render()->Statistics().width > 0;
  }
  std::uint64_t empty_receives() {
    auto* s = session();
    return s != nullptr ? s->empty_receives() : 0;
  }
};

bool WaitFor(const std::function<bool()>& condition, double limit_s) {
  const Clock::time_point start = Clock::now();
  while (!condition()) {
    if (SecondsSince(start) > limit_s) return false;
    SleepSeconds(0.005);
  }
  return true;
}

// ---- rows ----

struct Row {
  std::string name;
  double value, base;
  std::string unit, baseline;
};

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string clip_path, audio_path, out_path;
  double fps = 30;
  bool quick = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--clip" && i + 1 < argc)
      clip_path = argv[++i];
    else if (a == "--audio" && i + 1 < argc)
      audio_path = argv[++i];
    else if (a == "--out" && i + 1 < argc)
      out_path = argv[++i];
    else if (a == "--fps" && i + 1 < argc)
      fps = std::atof(argv[++i]);
    else if (a == "--quick")
      quick = true;
    else {
      std::fprintf(stderr,
                   "usage: quorix_player_load --clip F.h264 --audio F.opus [--fps N] "
                   "[--out F.json] [--quick]\n");
      return 2;
    }
  }
  const double measure_s = quick ? 1.0 : 6.0;
  const double warm_s = quick ? 0.5 : 2.0;
  const int first_picture_trials = quick ? 2 : 7;

  const ClipUnits clip = LoadClipUnits(clip_path);
  if (clip.picture_ends.empty()) {
    std::fprintf(stderr, "no H.264 access units in %s\n", clip_path.c_str());
    return 1;
  }
  // Both forks happen before any thread of this process exists.
  const double decoder_bytes = BareDecoderBytes(clip, 4, fps);
  ServiceChild service = StartService(clip_path, audio_path, fps);
  if (service.port == 0) {
    std::fprintf(stderr, "the service did not start\n");
    StopServiceChild(service);
    return 1;
  }
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  quorix::stream::Stream::OverrideEndpointForTests("127.0.0.1", service.port);
  if (!quorix::player::InitSdk()) {
    std::fprintf(stderr, "InitSdk failed\n");
    StopServiceChild(service);
    return 1;
  }

  std::vector<Row> rows;
  int failures = 0;
  // The bare libraries' share of a player's work beside the picture decoder, in this run.
  const std::string sound_file = ReadFile(audio_path);
  const std::vector<quorix::service::OpusPacket> sound =
      quorix::service::ReadOpusPackets(
          std::span(reinterpret_cast<const std::uint8_t*>(sound_file.data()), sound_file.size()))
          .value_or(std::vector<quorix::service::OpusPacket>{});
  double stream_packets_per_s = 0;
  const double libsrtp_ms_per_s =
      LibsrtpMsPerStreamSecond(clip, sound, fps, 5, &stream_packets_per_s);
  const double libopus_ms_per_s = LibopusMsPerStreamSecond(sound, 5);
  if (libsrtp_ms_per_s <= 0 || libopus_ms_per_s <= 0) {
    std::fprintf(stderr, "libsrtp or libopus refused the bench's own packets\n");
    ++failures;
  }
  const int main_tid = static_cast<int>(gettid());
  PacedDecoder bare(clip, fps);
  bare.Start();
  auto is_bare = [&](int tid, const TaskSample&) { return tid == bare.tid(); };
  auto is_library = [&](int tid, const TaskSample&) {
    return tid != bare.tid() && tid != main_tid;
  };

  // CPU ms/s of the library's threads called `name` over `interval`; -1 when there is none.
  auto by_name_cpu = [&](const Interval& interval, const std::string& name) {
    bool found = false;
    const Usage u = interval.Of([&](int tid, const TaskSample& sample) {
      const bool match = is_library(tid, sample) && sample.name == name;
      found = found || match;
      return match;
    });
    return found ? u.cpu_ms_per_s : -1.0;
  };

  {
    // One player from Init to Pause: idle, playing, paused.
    auto one = std::make_unique<BenchPlayer>();
    if (!one->Setup(500)) {
      std::fprintf(stderr, "Init failed\n");
      return 1;
    }
    SleepSeconds(0.5);
    Interval idle = Measure(measure_s / 2);
    const Usage idle_use = idle.Of(is_library);
    const Usage idle_bare = idle.Of(is_bare);
    rows.push_back({"idle player (Init, not playing): wake-ups", idle_use.wakeups_per_s,
                    idle_bare.wakeups_per_s, "/s", "bare decoder's wake-ups"});
    rows.push_back({"idle player (Init, not playing): CPU", idle_use.cpu_ms_per_s,
                    idle_bare.cpu_ms_per_s, "ms/s", "bare decoder's CPU"});

    one->Play();
    if (!WaitFor([&] { return one->decoded_pictures() > 0; }, 20)) {
      std::fprintf(stderr, "the player decoded no picture\n");
      ++failures;
    }
    SleepSeconds(warm_s);
    const std::uint64_t empty_before = one->empty_receives();
    const std::uint64_t pictures_before = one->decoded_pictures();
    const std::uint64_t bare_before = bare.pictures();
    Interval playing = Measure(measure_s);
    const double empty_per_s =
        static_cast<double>(one->empty_receives() - empty_before) / playing.seconds;
    const double pictures_per_s =
        static_cast<double>(one->decoded_pictures() - pictures_before) / playing.seconds;
    const double bare_pictures_per_s =
        static_cast<double>(bare.pictures() - bare_before) / playing.seconds;
    const Usage player_use = playing.Of(is_library);
    const Usage bare_use = playing.Of(is_bare);
    rows.push_back({"one 720p player, no window: CPU", player_use.cpu_ms_per_s,
                    bare_use.cpu_ms_per_s, "ms/s", "bare decoder's CPU"});
    rows.push_back({"one 720p player: CPU beside decoding (fixed part)",
                    player_use.cpu_ms_per_s - bare_use.cpu_ms_per_s, bare_use.cpu_ms_per_s, "ms/s",
                    "bare decoder's CPU"});
    rows.push_back({"one 720p player: fixed part against bare libsrtp + libopus",
                    player_use.cpu_ms_per_s - bare_use.cpu_ms_per_s,
                    libsrtp_ms_per_s + libopus_ms_per_s, "ms/s",
                    "bare srtp_unprotect and opus_decode of the same stream"});
    rows.push_back({"one 720p player: pictures decoded", pictures_per_s, bare_pictures_per_s, "/s",
                    "bare decoder's pictures"});
    rows.push_back({"one 720p player: wake-ups, all threads", player_use.wakeups_per_s,
                    bare_use.wakeups_per_s, "/s", "bare decoder's wake-ups"});
    rows.push_back(
        {"one 720p player: empty receives", empty_per_s, pictures_per_s, "/s", "pictures decoded"});
    if (const auto network = by_name_cpu(playing, "qx-network"); network >= 0) {
      rows.push_back({"one 720p player: network thread CPU", network, libsrtp_ms_per_s, "ms/s",
                      "bare srtp_unprotect of the same stream's packets"});
      rows.push_back(
          {"one 720p player: network thread CPU per packet", network * 1e3 / stream_packets_per_s,
           libsrtp_ms_per_s * 1e3 / stream_packets_per_s, "us", "bare srtp_unprotect per packet"});
    }
    if (const auto sound_thread = by_name_cpu(playing, "SDLAudioP2"); sound_thread >= 0) {
      rows.push_back({"one 720p player: SDL audio thread CPU", sound_thread, libopus_ms_per_s,
                      "ms/s", "bare opus_decode of the same sound"});
      // The sound's whole cost, wherever the pipeline does its decoding: the device's thread and
      // the playout thread together.
      const double playout = std::max(0.0, by_name_cpu(playing, "qx-audio-play"));
      rows.push_back({"one 720p player: sound threads CPU (SDL audio + playout)",
                      sound_thread + playout, libopus_ms_per_s, "ms/s",
                      "bare opus_decode of the same sound"});
    }
    // Per thread, by name; threads of one name add up.
    std::map<std::string, Usage> by_name;
    for (const auto& [tid, sample] : playing.after) {
      if (!is_library(tid, sample)) continue;
      const Usage u = playing.Of([tid = tid](int t, const TaskSample&) { return t == tid; });
      Usage& sum = by_name[sample.name];
      sum.cpu_ms_per_s += u.cpu_ms_per_s;
      sum.wakeups_per_s += u.wakeups_per_s;
      sum.threads += 1;
    }
    for (const auto& [name, u] : by_name) {
      rows.push_back({"  thread " + name + ": CPU", u.cpu_ms_per_s, bare_use.cpu_ms_per_s, "ms/s",
                      "bare decoder's CPU"});
      rows.push_back({"  thread " + name + ": wake-ups", u.wakeups_per_s, bare_use.wakeups_per_s,
                      "/s", "bare decoder's wake-ups"});
    }

    one->player.Pause();
    SleepSeconds(1.0);
    Interval paused = Measure(measure_s / 2);
    const Usage paused_use = paused.Of(is_library);
    const Usage paused_bare = paused.Of(is_bare);
    rows.push_back({"live player after Pause: wake-ups", paused_use.wakeups_per_s,
                    paused_bare.wakeups_per_s, "/s", "bare decoder's wake-ups"});
    rows.push_back({"live player after Pause: CPU", paused_use.cpu_ms_per_s,
                    paused_bare.cpu_ms_per_s, "ms/s", "bare decoder's CPU"});
  }

  {
    // Play -> first decoded picture with no buffer time, a fresh player each time; and when the
    // first statistics report arrives.
    std::vector<double> first_picture_ms, first_report_s, bare_ms;
    for (int trial = 0; trial < first_picture_trials; ++trial) {
      bare_ms.push_back(BareFirstPictureMs(clip));
      auto player = std::make_unique<BenchPlayer>();
      if (!player->Setup(0)) break;
      // An application plays some time after Init; the statistics period must not run from Init.
      SleepSeconds(0.4);
      const Clock::time_point start = Clock::now();
      player->Play();
      while (!player->has_picture() && SecondsSince(start) < 10) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!player->has_picture()) {
        ++failures;
        std::fprintf(stderr, "no first picture\n");
        continue;
      }
      first_picture_ms.push_back(SecondsSince(start) * 1000.0);
      WaitFor([&] { return player->listener.first_report_s.load() >= 0; }, 3);
      if (player->listener.first_report_s.load() >= 0) {
        first_report_s.push_back(player->listener.first_report_s.load());
      }
    }
    rows.push_back({"Play -> first picture decoded, buffer 0 (median)", Median(first_picture_ms),
                    Median(bare_ms), "ms", "bare decoder: open + first IDR"});
    rows.push_back({"Play -> first statistics report (median)", Median(first_report_s) * 1000.0,
                    1000.0, "ms", "the 1 s statistics period"});
  }

  {
    // Play -> first picture drawn into a window (a hidden window of SDL's dummy driver), a fresh
    // player and window each time: what the surface costs on top of the decoder.
    std::vector<double> drawn_ms, bare_ms;
    const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    for (int trial = 0; video && trial < first_picture_trials; ++trial) {
      bare_ms.push_back(BareFirstPictureMs(clip));
      SDL_Window* window = SDL_CreateWindow("first picture", 0, 0, 1280, 720, SDL_WINDOW_HIDDEN);
      if (window == nullptr) break;
      auto player = std::make_unique<BenchPlayer>();
      if (player->Setup(0)) {
        player->player.set_hwnd(reinterpret_cast<HWND>(window));
        SleepSeconds(0.4);
        const std::uint64_t drawn_before = quorix::video::VideoSurfaceSDL::DrawnPictures();
        const Clock::time_point start = Clock::now();
        player->Play();
        while (quorix::video::VideoSurfaceSDL::DrawnPictures() == drawn_before &&
               SecondsSince(start) < 10) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (quorix::video::VideoSurfaceSDL::DrawnPictures() == drawn_before) {
          ++failures;
          std::fprintf(stderr, "no first picture drawn\n");
        } else {
          drawn_ms.push_back(SecondsSince(start) * 1000.0);
        }
      }
      player.reset();  // the player lets go of the window before it goes
      SDL_DestroyWindow(window);
    }
    if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    rows.push_back({"Play -> first picture drawn, 720p window, buffer 0 (median)", Median(drawn_ms),
                    Median(bare_ms), "ms", "bare decoder: open + first IDR"});
  }

  for (const int count : quick ? std::vector<int>{1, 4} : std::vector<int>{1, 4, 16}) {
    std::vector<std::unique_ptr<BenchPlayer>> wall;
    auto all_decoding = [&] {
      return WaitFor(
          [&] {
            return std::all_of(wall.begin(), wall.end(),
                               [](auto& p) { return p->decoded_pictures() > 0; });
          },
          30);
    };
    auto add_players = [&](int until) {
      while (static_cast<int>(wall.size()) < until) {
        auto player = std::make_unique<BenchPlayer>();
        if (!player->Setup(500)) break;
        player->Play();
        wall.push_back(std::move(player));
      }
    };
    // Memory per additional player: resident bytes with half the wall playing, then with all of
    // it, so heap that earlier phases freed (and this process keeps) does not hide the cost.
    const int half = count / 2;
    add_players(half);
    all_decoding();
    SleepSeconds(half > 0 ? warm_s : 0);
    const std::uint64_t rss_half = ResidentBytes();
    add_players(count);
    all_decoding();
    SleepSeconds(warm_s);
    long long video_drops = 0, audio_drops = 0;
    for (auto& p : wall) {
      video_drops -= p->listener.video_dropped.load();
      audio_drops -= p->listener.audio_dropped.load();
    }
    // The shared device's pace over the span the drop counts cover.
    auto& device = quorix::audio::SdlSharedAudioDevice::Instance();
    const std::uint64_t buffers_before = device.mixed_buffers();
    const Clock::time_point drops_from = Clock::now();
    std::uint64_t pictures = 0;
    for (auto& p : wall) pictures -= p->decoded_pictures();
    Interval wall_interval = Measure(measure_s);
    for (auto& p : wall) pictures += p->decoded_pictures();
    const std::uint64_t rss_all = ResidentBytes();
    SleepSeconds(1.1);  // one more statistics report covers the interval
    for (auto& p : wall) {
      video_drops += p->listener.video_dropped.load();
      audio_drops += p->listener.audio_dropped.load();
    }
    const double drop_span_s = SecondsSince(drops_from);
    const double buffers_per_s =
        static_cast<double>(device.mixed_buffers() - buffers_before) / drop_span_s;
    const double real_time_buffers = 48000.0 / quorix::audio::SdlSharedAudioDevice::kCallbackFrames;
    const Usage use = wall_interval.Of(is_library);
    const Usage bare_use = wall_interval.Of(is_bare);
    const std::string name = std::to_string(count) + " player" + (count > 1 ? "s" : "");
    char label[160];
    std::snprintf(label, sizeof label,
                  "%d x bare decoder's CPU; %.0f pictures/s, %lld video "
                  "and %lld audio drops",
                  count, static_cast<double>(pictures) / wall_interval.seconds, video_drops,
                  audio_drops);
    rows.push_back({"wall of " + name + " (no window): CPU", use.cpu_ms_per_s,
                    bare_use.cpu_ms_per_s * count, "ms/s", label});
    // A device slower than real time (SDL's dummy driver sleeps a fixed 10 ms after each
    // callback) leaves that share of every player's 50 packets a second over, and the live
    // pipeline drops them to hold its latency; drops beyond these are the player's own.
    rows.push_back(
        {"wall of " + name + " (no window): sound drops against the device's shortfall",
         static_cast<double>(audio_drops),
         std::max(0.0, 1.0 - buffers_per_s / real_time_buffers) * 50.0 * count * drop_span_s,
         "packets", "packets the device's pace leaves over"});
    if (half > 0) {
      rows.push_back({"wall of " + name + ": resident memory per additional player",
                      (static_cast<double>(rss_all) - static_cast<double>(rss_half)) /
                          (count - half) / 1048576.0,
                      decoder_bytes / 1048576.0, "MiB", "one bare 720p decoder's memory"});
    }
    wall.clear();
  }
  bare.Stop();
  quorix::player::ShutdownSdk();
  StopServiceChild(service);

  std::printf("%-58s %10s %10s %8s  %s\n", "case", "value", "baseline", "ratio", "baseline is");
  for (const Row& r : rows) {
    const double ratio = r.base != 0 ? r.value / r.base : 0;
    std::printf("%-58s %8.3g %-2s %8.3g %-2s %7.2fx  %s\n", r.name.c_str(), r.value,
                r.unit == "ms/s" ? "" : "", r.base, "", ratio, r.baseline.c_str());
  }
  if (!out_path.empty()) {
    std::ofstream out(out_path);
    out << "{\"rows\": [\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& r = rows[i];
      out << "  {\"name\": " << JsonText(r.name) << ", \"case\": " << r.value
          << ", \"base\": " << r.base << ", \"unit\": " << JsonText(r.unit)
          << ", \"baseline\": " << JsonText(r.baseline) << "}" << (i + 1 < rows.size() ? "," : "")
          << "\n";
    }
    out << "]}\n";
  }
  return failures == 0 ? 0 : 1;
}
