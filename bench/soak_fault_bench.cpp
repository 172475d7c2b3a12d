// quorix_soak: a live player for a long run behind a fault proxy of our own, which injects one
// fault from a fixed rotation every period: a cut (reset), a clean close, a stall (the peer goes
// silent), a flipped byte, garbage bytes in the media, and a peer that never answers the next
// request. For every fault it reports how long the player took to be Playing again (or that it
// never stopped), and at the end the process's resident memory, threads and descriptors against
// the start, the packets and frames dropped, and how the buffered time moved.
//
// Two figures say what the others mean. The heap's bytes in use against the bytes the allocator
// holds from the system tell a leak (in use grows) from the allocator's high-water mark (held
// grows, in use does not), which RSS alone cannot. And the pace of the audio output: SDL's dummy
// driver sleeps a whole buffer period after each callback, so it plays slower than the wall
// clock, and the live pipeline drops the packets that fall a buffer time behind (its catch-up).
// The output's deficit against the wall clock, in 20 ms packets, bounds that share of the dropped
// audio packets from above: it also holds the queue each session end empties (uncounted, as the
// connection's loss) and the silence between sessions.
//
//   quorix_soak [--minutes N] [--fault-every SECONDS]     defaults: 60 minutes, 60 seconds
//
// Not a timed test: the figures are the result, printed as a table. The reference service runs
// in this process on loopback with its built-in clip; SDL runs headless (dummy drivers).
#include <quorix/player/player.hpp>

#include <SDL2/SDL.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/sdl/sdl_shared_device.h"
#include "core/player_context.h"
#include "demo_player.h"
#include "service_config.h"
#include "service_server.h"
#include "stream/stream.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

enum class Fault { kCut, kClose, kStall, kFlip, kGarbage, kSilentPeer };
constexpr Fault kRotation[] = {Fault::kCut,  Fault::kClose,   Fault::kStall,
                               Fault::kFlip, Fault::kGarbage, Fault::kSilentPeer};
const char* Name(Fault f) {
  switch (f) {
    case Fault::kCut:
      return "cut (reset)";
    case Fault::kClose:
      return "clean close";
    case Fault::kStall:
      return "stall";
    case Fault::kFlip:
      return "flipped byte";
    case Fault::kGarbage:
      return "garbage bytes";
    case Fault::kSilentPeer:
      return "silent peer";
  }
  return "?";
}

// ---- the fault proxy -----------------------------------------------------------------------

class FaultProxy {
 public:
  ~FaultProxy() { Stop(); }

  bool Start(int target_port) {
    target_port_ = target_port;
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listen_fd_ < 0) return false;
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_fd_, 16) != 0) {
      return false;
    }
    socklen_t n = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    accept_thread_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    stop_.store(true);
    if (accept_thread_.joinable()) accept_thread_.join();
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(pumps_);
    }
    for (auto& t : threads) t.first.join();
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
  }

  int port() const { return port_; }
  // Connections being pumped, and connections made to the service in all.
  std::size_t live() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
  }
  std::size_t served() const { return served_.load(); }

  void Inject(Fault f) {
    if (f == Fault::kSilentPeer) {
      silent_next_.store(true);
      f = Fault::kCut;  // the current connection goes, the next one is never answered
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : connections_) c->action.store(static_cast<int>(f) + 1);
  }

 private:
  struct Connection {
    std::atomic<int> action{0};  // 0 none, else Fault + 1
  };

  static int ConnectTo(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  static void Reset(int fd) {
    linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
  }

  static bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      const ssize_t k = send(fd, data, n, MSG_NOSIGNAL);
      if (k <= 0) return false;
      data += k;
      n -= static_cast<std::size_t>(k);
    }
    return true;
  }

  void AcceptLoop() {
    while (!stop_.load()) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int client = accept(listen_fd_, nullptr, nullptr);
      if (client < 0) continue;
      auto connection = std::make_shared<Connection>();
      const bool silent = silent_next_.exchange(false);
      std::lock_guard<std::mutex> lock(mutex_);
      // Pumps whose connection has ended are joined here, so a long run holds only live ones.
      for (std::size_t i = 0; i < pumps_.size();) {
        if (pumps_[i].second->load()) {
          pumps_[i].first.join();
          pumps_.erase(pumps_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
      connections_.push_back(connection);
      auto done = std::make_shared<std::atomic<bool>>(false);
      pumps_.emplace_back(std::thread([this, client, connection, silent, done] {
                            Pump(client, connection, silent);
                            done->store(true);
                          }),
                          done);
    }
  }

  void Pump(int client, std::shared_ptr<Connection> connection, bool silent) {
    const int service = silent ? -1 : ConnectTo(target_port_);
    if (service >= 0) served_.fetch_add(1);
    std::mt19937 random(static_cast<unsigned>(client));
    bool stalled = false, flip = false, garbage = false;
    std::vector<std::uint8_t> buffer(65536);
    bool reset = false;
    while (!stop_.load()) {
      const int action = connection->action.exchange(0);
      if (action == static_cast<int>(Fault::kCut) + 1) {
        reset = true;
        break;
      }
      if (action == static_cast<int>(Fault::kClose) + 1) break;
      if (action == static_cast<int>(Fault::kStall) + 1) stalled = true;
      if (action == static_cast<int>(Fault::kFlip) + 1) flip = true;
      if (action == static_cast<int>(Fault::kGarbage) + 1) garbage = true;
      pollfd p[2] = {{client, POLLIN, 0}, {service, static_cast<short>(stalled ? 0 : POLLIN), 0}};
      if (poll(p, service >= 0 ? 2 : 1, 100) <= 0) continue;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t k = recv(client, buffer.data(), buffer.size(), 0);
        if (k <= 0) break;
        if (service >= 0 && !WriteAll(service, buffer.data(), static_cast<std::size_t>(k))) break;
      }
      if (service >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t k = recv(service, buffer.data(), buffer.size(), 0);
        if (k <= 0) break;
        if (garbage) {
          std::uint8_t junk[64];
          for (std::uint8_t& b : junk) b = static_cast<std::uint8_t>(random());
          junk[0] = 0x17;  // never a frame's first byte
          if (!WriteAll(client, junk, sizeof junk)) break;
          garbage = false;
        }
        if (flip) {
          buffer[static_cast<std::size_t>(k) / 2] ^= 0x10;
          flip = false;
        }
        if (!WriteAll(client, buffer.data(), static_cast<std::size_t>(k))) break;
      }
    }
    if (reset) {
      Reset(client);
      if (service >= 0) Reset(service);
    } else {
      close(client);
      if (service >= 0) close(service);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(std::remove(connections_.begin(), connections_.end(), connection),
                       connections_.end());
  }

  int target_port_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_next_{false};
  std::atomic<std::size_t> served_{0};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> pumps_;  // thread, ended
};

// ---- what the player reports ---------------------------------------------------------------

class Recorder final : public quorix::player::QuorixPlayerListener {
 public:
  struct Report {
    Clock::time_point at;
    float buffered_ms;
  };

  void OnStateChanged(quorix::player::QuorixPlayer*,
                      quorix::player::QuorixPlayerState state) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back({Clock::now(), static_cast<int>(state)});
    changed_.notify_all();
  }
  void OnError(quorix::player::QuorixPlayer*, quorix::player::QuorixPlayerError* error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors_;
    last_error_ = std::to_string(error->code()) + " " + error->message();
  }
  void OnStats(quorix::player::QuorixPlayer*, quorix::player::QuorixPlayerStats* stats) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stats->streams().empty() && stats->received_bytes() == 0) {
      // A Reset: the session's counts are final.
      dropped_packets_ += session_packets_;
      dropped_frames_ += session_frames_;
      session_packets_ = session_frames_ = 0;
      return;
    }
    for (const quorix::player::QuorixPlayerStatsStream* s : stats->streams()) {
      if (s->type() == 0) {
        session_packets_ =
            static_cast<const quorix::player::QuorixPlayerStatsAudioStream*>(s)->dropped_packets();
      } else {
        session_frames_ =
            static_cast<const quorix::player::QuorixPlayerStatsVideoStream*>(s)->dropped_frames();
      }
    }
    if (stats->received_bytes() > 0) reports_.push_back({Clock::now(), stats->buffered_time()});
  }

  // Waits until the player is Playing again after a Stopped that came after `since`; returns the
  // time of that Playing. Nothing when no Stopped came within `quiet` (the player never stopped)
  // or no Playing within `limit`.
  bool WaitRecovery(Clock::time_point since, Clock::duration quiet, Clock::duration limit,
                    bool* stopped, Clock::time_point* playing) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto find = [&] {
      *stopped = false;
      for (const auto& [at, state] : states_) {
        if (at < since) continue;
        if (state == quorix::player::QuorixPlayerStateStopped) *stopped = true;
        if (*stopped && state == quorix::player::QuorixPlayerStatePlaying) {
          *playing = at;
          return true;
        }
      }
      return false;
    };
    if (!changed_.wait_until(lock, since + quiet, [&] { return find() || *stopped; })) return false;
    if (find()) return true;
    return changed_.wait_until(lock, since + limit, find);
  }

  std::vector<Report> reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  long long dropped_packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_packets_ + session_packets_;
  }
  long long dropped_frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_frames_ + session_frames_;
  }
  int errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, int>> states_;
  std::vector<Report> reports_;
  long long dropped_packets_ = 0, dropped_frames_ = 0, session_packets_ = 0, session_frames_ = 0;
  int errors_ = 0;
  std::string last_error_;
};

// ---- the process -----------------------------------------------------------------------------

struct ProcessFigures {
  long rss_kb = 0;
  long rss_anon_kb = 0;  // of which private memory: heap, stacks, anonymous mappings
  long rss_file_kb = 0;  // and mapped files: the libraries' code and data, paged in as first run
  int threads = 0;
  int fds = 0;
  long heap_in_use_kb = 0;  // allocated and not yet freed (blocks in use, mapped blocks included)
  long heap_held_kb = 0;    // what the allocator holds from the system for the heap, in all arenas
  int arenas = 0;           // the allocator's arenas (it gives threads arenas of their own)
};

// The allocator's arenas, counted in its own report.
int CountArenas() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* report = open_memstream(&text, &size);
  if (report == nullptr) return 0;
  malloc_info(0, report);
  std::fclose(report);
  int arenas = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++arenas;
  std::free(text);
  return arenas;
}

ProcessFigures Measure() {
  ProcessFigures f;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> f.rss_kb;
    if (key == "RssAnon:") status >> f.rss_anon_kb;
    if (key == "RssFile:") status >> f.rss_file_kb;
    if (key == "Threads:") status >> f.threads;
  }
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) f.fds += e->d_name[0] != '.';
    closedir(d);
    f.fds -= 1;  // the one opendir holds
  }
  const struct mallinfo2 heap = mallinfo2();
  f.heap_in_use_kb = static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
  f.heap_held_kb = static_cast<long>((heap.arena + heap.hblkhd) / 1024);
  f.arenas = CountArenas();
  return f;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  double minutes = 60, period_s = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--minutes") == 0)
      minutes = std::atof(argv[i + 1]);
    else if (std::strcmp(argv[i], "--fault-every") == 0)
      period_s = std::atof(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: quorix_soak [--minutes N] [--fault-every SECONDS]\n");
      return 2;
    }
  }
  if (minutes <= 0 || period_s < 5) {
    std::fprintf(stderr, "quorix_soak: --minutes must be positive and --fault-every at least 5\n");
    return 2;
  }
  setenv("SDL_VIDEODRIVER", "dummy", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_RENDER_DRIVER", "software", 0);
  if (!quorix::player::InitSdk()) return 1;

  quorix::service::ServiceConfig config = quorix::service::ServiceConfig::Default();
  config.port = 0;
  auto service = std::make_unique<quorix::service::ServiceServer>(config);
  service->set_log([](const std::string&) {});
  std::string error;
  if (!service->Start(true, &error)) {
    std::fprintf(stderr, "quorix_soak: %s\n", error.c_str());
    return 1;
  }
  FaultProxy proxy;
  if (!proxy.Start(service->port())) return 1;
  quorix::stream::Stream::OverrideEndpointForTests("127.0.0.1", proxy.port());

  SDL_InitSubSystem(SDL_INIT_VIDEO);
  SDL_Window* window = SDL_CreateWindow("soak", 0, 0, 352, 288, SDL_WINDOW_HIDDEN);
  Recorder recorder;
  auto player = std::make_unique<quorix::player::QuorixPlayer>();
  if (window == nullptr ||
      !quorix::test::SetUpDemoPlayer(*player, &recorder, reinterpret_cast<HWND>(window))) {
    return 1;
  }

  const Clock::time_point start = Clock::now();
  player->Play();
  bool stopped = false;
  Clock::time_point playing;
  // The first Playing: as after a fault, measured from a Stopped that has not happened.
  for (int i = 0; i < 300 && recorder.reports().empty(); ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(5s);
  const ProcessFigures before = Measure();
  quorix::audio::SdlSharedAudioDevice& device = quorix::audio::SdlSharedAudioDevice::Instance();
  const std::uint64_t buffers_before = device.mixed_buffers();
  const Clock::time_point measured_from = Clock::now();

  struct Outcome {
    Fault fault;
    bool stopped;
    bool recovered;
    double ms;
  };
  std::vector<Outcome> outcomes;
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(minutes * 60));
  const auto period =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(period_s));
  for (std::size_t n = 0;; ++n) {
    const Clock::time_point at = start + period * static_cast<int>(n + 1);
    if (at + 10s > end) break;
    std::this_thread::sleep_until(at);
    const Fault fault = kRotation[n % std::size(kRotation)];
    const Clock::time_point injected = Clock::now();
    proxy.Inject(fault);
    const bool recovered = recorder.WaitRecovery(injected, 8s, period - 2s, &stopped, &playing);
    outcomes.push_back({fault, stopped, recovered, recovered ? Ms(playing - injected) : 0});
    std::fprintf(
        stderr, "%7.1f s  %-14s %s\n", Ms(injected - start) / 1000, Name(fault),
        !stopped ? "played on"
        : recovered
            ? (std::to_string(static_cast<int>(outcomes.back().ms)) + " ms to Playing").c_str()
            : "NOT RECOVERED");
  }
  std::this_thread::sleep_until(end);
  const ProcessFigures at_end = Measure();
  const double output_seconds = static_cast<double>(device.mixed_buffers() - buffers_before) *
                                quorix::audio::SdlSharedAudioDevice::kCallbackFrames / 48000.0;
  const double wall_seconds = Ms(Clock::now() - measured_from) / 1000;
  const std::vector<Recorder::Report> reports = recorder.reports();
  const long long dropped_packets = recorder.dropped_packets();
  const long long dropped_frames = recorder.dropped_frames();
  const int errors = recorder.errors();
  player.reset();
  // The last connection is still being taken down by the proxy and the service (threads and
  // sockets of this process that are not the player's): measured once both have let it go.
  for (int i = 0; i < 200 && (proxy.live() > 0 || service->reports().size() < proxy.served());
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  const ProcessFigures destroyed = Measure();
  SDL_DestroyWindow(window);
  proxy.Stop();
  service->Stop();
  quorix::stream::Stream::OverrideEndpointForTests(nullptr, 0);

  std::printf("soak: %.1f min, a fault every %.0f s, %zu faults\n", minutes, period_s,
              outcomes.size());
  std::printf("%-14s %6s %10s %12s %12s %12s\n", "fault", "count", "played on", "median ms",
              "max ms", "unrecovered");
  for (Fault f : kRotation) {
    std::vector<double> ms;
    int count = 0, played_on = 0, unrecovered = 0;
    for (const Outcome& o : outcomes) {
      if (o.fault != f) continue;
      ++count;
      if (!o.stopped)
        ++played_on;
      else if (o.recovered)
        ms.push_back(o.ms);
      else
        ++unrecovered;
    }
    std::printf("%-14s %6d %10d %12.0f %12.0f %12d\n", Name(f), count, played_on, Median(ms),
                ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()), unrecovered);
  }
  std::vector<double> first_minute, last_minute;
  for (const Recorder::Report& r : reports) {
    if (r.at < start + 60s) first_minute.push_back(r.buffered_ms);
    if (r.at > end - 60s) last_minute.push_back(r.buffered_ms);
  }
  std::printf("buffered time: median %.0f ms in the first minute, %.0f ms in the last\n",
              Median(first_minute), Median(last_minute));
  std::printf("dropped: %lld audio packets, %lld video frames; error events: %d\n", dropped_packets,
              dropped_frames, errors);
  std::printf(
      "audio output: %.4f s played per wall second, %.0f packets of 20 ms behind the wall clock\n",
      output_seconds / wall_seconds, (wall_seconds - output_seconds) / 0.02);
  std::printf(
      "process: RSS %ld kB after the first picture, %ld kB at the end, %ld kB after the player went\n",
      before.rss_kb, at_end.rss_kb, destroyed.rss_kb);
  std::printf(
      "process: RSS of private memory %ld / %ld / %ld kB, of mapped files %ld / %ld / %ld kB\n",
      before.rss_anon_kb, at_end.rss_anon_kb, destroyed.rss_anon_kb, before.rss_file_kb,
      at_end.rss_file_kb, destroyed.rss_file_kb);
  std::printf("process: threads %d / %d / %d, descriptors %d / %d / %d (same moments)\n",
              before.threads, at_end.threads, destroyed.threads, before.fds, at_end.fds,
              destroyed.fds);
  std::printf(
      "heap: in use %ld / %ld / %ld kB, held from the system %ld / %ld / %ld kB in %d / %d / %d "
      "arenas\n",
      before.heap_in_use_kb, at_end.heap_in_use_kb, destroyed.heap_in_use_kb, before.heap_held_kb,
      at_end.heap_held_kb, destroyed.heap_held_kb, before.arenas, at_end.arenas, destroyed.arenas);
  quorix::player::ShutdownSdk();
  int unrecovered = 0;
  for (const Outcome& o : outcomes) unrecovered += o.stopped && !o.recovered;
  return unrecovered == 0 ? 0 : 1;
}
