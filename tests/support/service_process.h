// quorix-service run as a program, for the tests that drive it from outside (flags, config
// files, signals) and the end-to-end tests that play from it: started with its flags, its log
// (stderr) collected through a pipe, its "listening on port N" line waited for. Linux only.
//
// Threads: one owner; nothing runs in the background (the log is read when asked for).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace quorix::test {

class ServiceProcess {
 public:
  // Starts `program` with `arguments` and waits, at most `limit`, until it says it listens.
  // port() is 0 when it exited first or did not say so in time; it has then been stopped.
  ServiceProcess(const std::string& program, std::vector<std::string> arguments,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));
  ~ServiceProcess();  // SIGKILL when it still runs
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  int port() const { return port_; }
  bool running() const { return pid_ > 0 && !exited_; }
  // Everything it wrote to stderr so far (what is waiting in the pipe is read first).
  const std::string& log();
  // Sends `signal` and waits, at most `limit`, for the exit, then reads the rest of the log;
  // the exit status, or -1 when it ended by a signal or had not ended by then.
  int SignalAndWait(int signal, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  // Reads what the pipe holds, waiting at most `timeout_ms` for the first bytes; false at its
  // end or when nothing came.
  bool ReadLog(int timeout_ms);

  pid_t pid_ = -1;
  int log_fd_ = -1;
  int port_ = 0;
  bool exited_ = false;
  std::string log_;
};

}  // namespace quorix::test
