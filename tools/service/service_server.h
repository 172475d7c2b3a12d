// The listening side: accepts connections on a TCP port and serves each on its own thread, at
// most max_connections at once (more are closed at once). Stop() ends the accept loop and every
// connection within about 100 ms and joins their threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "service_config.h"
#include "service_connection.h"

namespace quorix::service {

class ServiceServer {
 public:
  explicit ServiceServer(ServiceConfig config);
  ~ServiceServer();  // stops and joins

  // Binds 127.0.0.1 or any address (`loopback_only`) on the port (0: a free port) and starts the
  // accept thread. False with *error when the port cannot be bound.
  bool Start(bool loopback_only, std::string* error);
  int port() const { return port_; }
  void Stop();

  const ServiceConfig& config() const { return config_; }
  // Connection outcomes so far (most recent last); thread-safe copy.
  std::vector<ConnectionReport> reports() const;
  // Logging goes here (default: standard error); set before Start.
  void set_log(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // Loads a clip from memory in place of an entry's files (tests); set before Start.
  void AddClip(const std::string& entry_id, std::shared_ptr<const Clip> clip);

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void AcceptLoop();
  void ReapFinished();
  std::shared_ptr<const Clip> ClipFor(const MediaEntry& entry, std::string* error);

  ServiceConfig config_;
  ServiceContext context_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> requests_{0};
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread accept_thread_;
  std::function<void(const std::string&)> log_;

  std::mutex workers_mutex_;
  std::list<Worker> workers_;  // touched by the accept thread and Stop (after the accept thread)

  mutable std::mutex reports_mutex_;
  std::vector<ConnectionReport> reports_;  // bounded to the last kMaxReports

  std::mutex clips_mutex_;
  std::map<std::string, std::shared_ptr<const Clip>> clips_;  // by entry id, loaded on first use
  std::mutex log_mutex_;
};

}  // namespace quorix::service
