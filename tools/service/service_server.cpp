/*
 * Start binds the socket, fills the shared context and launches the accept thread, which gives
 * each client a worker thread running ServeConnection. Workers reach the server through the
 * context: its stop flag, its request counter, and its clip and log callbacks. Each leaves a
 * report and then marks itself done, and the accept thread joins it on a later pass. Clips,
 * reports, workers and logging each have their own mutex. Nothing clears the stop flag, so an
 * object serves for one run.
 */
#include "service_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "demo_clip.h"
#include "quorix_build_settings.h"

namespace quorix::service {
namespace {

constexpr std::size_t kMaxReports = 256;

// An absolute file path ignores dir, and an empty name stays empty. "media" and "a.bin" give
// "media/a.bin", as do "media/" and "a.bin".
std::string JoinPath(const std::string& dir, const std::string& file) {
  if (file.empty() || file[0] == '/' || dir.empty()) return file;
  return dir.back() == '/' ? dir + file : dir + "/" + file;
}

}  // namespace

ServiceServer::ServiceServer(ServiceConfig config) : config_(std::move(config)) {
  log_ = [](const std::string& line) { std::cerr << "quorix-service: " << line << "\n"; };
}

ServiceServer::~ServiceServer() { Stop(); }

void ServiceServer::AddClip(const std::string& entry_id, std::shared_ptr<const Clip> clip) {
  std::lock_guard<std::mutex> lock(clips_mutex_);
  clips_[entry_id] = std::move(clip);
}

std::shared_ptr<const Clip> ServiceServer::ClipFor(const MediaEntry& entry, std::string* error) {
  // Loading under the lock keeps two first connections from reading the same files twice.
  std::lock_guard<std::mutex> lock(clips_mutex_);
  // The cache is checked first, so a clip given to AddClip under this id wins over the entry's
  // files.
  auto it = clips_.find(entry.id);
  if (it != clips_.end()) return it->second;
  std::shared_ptr<const Clip> clip;
  if (entry.video == kBuiltinDemoClip) {
    clip = MakeDemoClip(error);
  } else {
    clip = LoadClip(entry.video.empty() ? "" : JoinPath(config_.media_dir, entry.video),
                    entry.audio.empty() ? "" : JoinPath(config_.media_dir, entry.audio), entry.fps,
                    error);
  }
  // A failed load is not cached, so the next connection asking for this entry tries again.
  if (clip) clips_[entry.id] = clip;
  return clip;
}

bool ServiceServer::Start(bool loopback_only, std::string* error) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  const int one = 1;
  // Lets a restarted service bind the port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(config_.port));
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 16) != 0) {
    *error = "cannot listen on port " + std::to_string(config_.port) + ": " + std::strerror(errno);
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  socklen_t size = sizeof address;
  // With port 0 the system picks the port, so the real number has to be read back from the socket.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);

  // The context must be complete before the accept thread starts, because workers read it without
  // a lock.
  context_.config = &config_;
  context_.stop = &stop_;
  context_.requests = &requests_;
  context_.live_epoch_ms = SteadyMilliseconds();
  RAND_bytes(reinterpret_cast<unsigned char*>(&context_.video_timestamp_base),
             sizeof(std::uint32_t));
  RAND_bytes(reinterpret_cast<unsigned char*>(&context_.audio_timestamp_base),
             sizeof(std::uint32_t));
  context_.clip_for = [this](const MediaEntry& e, std::string* err) { return ClipFor(e, err); };
  context_.log = [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(log_mutex_);
    if (log_) log_(line);
  };
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void ServiceServer::AcceptLoop() {
  while (!stop_.load(std::memory_order_relaxed)) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms timeout bounds how long a stop goes unnoticed and lets finished workers be reaped
    // while no client arrives.
    const int r = poll(&p, 1, 100);
    // Reaping comes before the limit check below, so connections that have ended no longer count
    // against max_connections.
    ReapFinished();
    if (r <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard<std::mutex> lock(workers_mutex_);
    if (workers_.size() >= static_cast<std::size_t>(config_.max_connections)) {
      close(fd);  // bounded: a flood of connections cannot grow the thread count
      continue;
    }
    // The worker keeps a reference to its list element. That holds because std::list never moves
    // elements when others are added or erased; a vector would break it.
    Worker& w = workers_.emplace_back();
    w.thread = std::thread([this, fd, &w] {
      // ServeConnection closes fd itself, so the thread must not close it again.
      ConnectionReport report = ServeConnection(fd, context_);
      context_.log("connection ended: " + report.end_reason + ", " +
                   std::to_string(report.frames_sent) + " frames, " +
                   std::to_string(report.bytes_sent) + " bytes");
      {
        std::lock_guard<std::mutex> lock(reports_mutex_);
        reports_.push_back(std::move(report));
        if (reports_.size() > kMaxReports) reports_.erase(reports_.begin());
      }
      // Has to stay the last use of w: once done is seen, ReapFinished joins the thread and erases
      // the element.
      w.done.store(true, std::memory_order_release);
    });
  }
}

void ServiceServer::ReapFinished() {
  std::lock_guard<std::mutex> lock(workers_mutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done.load(std::memory_order_acquire)) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

// The order matters. Joining the accept thread first means no worker can be added while the list
// is being joined, and the socket closes only once nobody polls it. Workers never take
// workers_mutex_, so joining them under it cannot deadlock. A second call finds nothing left to
// do, which lets the destructor follow an explicit Stop.
void ServiceServer::Stop() {
  stop_.store(true, std::memory_order_relaxed);
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::lock_guard<std::mutex> lock(workers_mutex_);
    for (Worker& w : workers_) {
      if (w.thread.joinable()) w.thread.join();
    }
    workers_.clear();
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
}

std::vector<ConnectionReport> ServiceServer::reports() const {
  std::lock_guard<std::mutex> lock(reports_mutex_);
  return reports_;
}

}  // namespace quorix::service
