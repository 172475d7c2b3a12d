/*
 * The constructor spawns the program with stderr on a pipe and reads the log until the port line
 * is complete or the deadline passes. ReadLog is the one place that reads the pipe, and the
 * constructor, log() and SignalAndWait all build on it. exited_ records that the child has been
 * reaped, after which its pid must not be signalled or waited for again.
 */
#include "service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace quorix::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kListening[] = "listening on port ";

// Never negative, because poll takes a negative timeout as waiting forever.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& program, std::vector<std::string> arguments,
                               std::chrono::milliseconds limit) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 2 does not inherit close-on-exec, so it survives the exec while
  // both original pipe ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  // These pointers lead into the strings of `arguments`, which must stay unchanged until the
  // spawn.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end open, the pipe would never report its end.
  close(pipe_fds[1]);
  log_fd_ = pipe_fds[0];
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    const std::size_t at = log_.find(kListening);
    // The newline is required because a read may stop inside the number: 8080 could arrive first
    // as 80.
    if (at != std::string::npos && log_.find('\n', at) != std::string::npos) {
      // sizeof counts the terminating null, so 19 - 1 skips the 18 characters of the text; stoi
      // then stops at the first non-digit.
      port_ = std::stoi(log_.substr(at + sizeof kListening - 1));
      return;
    }
    const int left = RemainingMs(deadline);
    if (left == 0 || !ReadLog(left)) break;
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  exited_ = true;
  while (ReadLog(0)) {}
}

ServiceProcess::~ServiceProcess() {
  if (running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (log_fd_ >= 0) close(log_fd_);
}

const std::string& ServiceProcess::log() {
  while (ReadLog(0)) {}
  return log_;
}

int ServiceProcess::SignalAndWait(int signal, std::chrono::milliseconds limit) {
  if (!running()) return -1;
  kill(pid_, signal);
  const Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      // Every writer has gone: the rest of the log is read up to its end.
      while (ReadLog(1000)) {}
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const int left = RemainingMs(deadline);
    // Draining the pipe keeps the child from blocking on a full one while it shuts down, and the
    // 100 ms cap returns to waitpid regularly.
    if (left == 0) return -1;
    // Its log closes when it exits; until then, what it writes is collected meanwhile.
    ReadLog(left < 100 ? left : 100);
  }
}

bool ServiceProcess::ReadLog(int timeout_ms) {
  if (log_fd_ < 0) return false;
  pollfd p{log_fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(log_fd_, buffer, sizeof buffer);
  if (n <= 0) return false;
  log_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

}  // namespace quorix::test
