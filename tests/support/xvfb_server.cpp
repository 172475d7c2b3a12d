/*
 * Forks and execs Xvfb, then learns its display number through a pipe whose end without data means
 * failure.
 */
#include "xvfb_server.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace quorix::test {

bool XvfbServer::Installed() { return std::system("command -v Xvfb > /dev/null 2>&1") == 0; }

XvfbServer* XvfbServer::StartAsThisProcessDisplay() {
  if (!Installed()) return nullptr;
  XvfbServer* server = new XvfbServer();
  if (!server->Start()) {
    delete server;
    return nullptr;
  }
  // Set in this process's environment, which SDL reads when it starts.
  setenv("DISPLAY", server->display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  return server;
}

bool XvfbServer::Start(const std::string& screen) {
  // A repeated call starts no second server; it reports how the first one went.
  if (pid_ > 0) return !display_.empty();
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return false;
  const std::string write_fd = std::to_string(pipe_fds[1]);
  pid_ = fork();
  if (pid_ == 0) {
    close(pipe_fds[0]);
    // The setting survives the exec, so Xvfb gets SIGTERM when the thread that forked it ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execlp("Xvfb", "Xvfb", "-displayfd", write_fd.c_str(), "-screen", "0", screen.c_str(),
           "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    // Reached only when the exec fails; exiting closes the pipe, which the parent reads as an
    // empty number.
    _exit(127);
  }
  close(pipe_fds[1]);
  if (pid_ < 0) {
    close(pipe_fds[0]);
    return false;
  }
  // Xvfb writes its display number once it accepts clients; an end of file means it failed.
  std::string number;
  char c = 0;
  while (read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(pipe_fds[0]);
  // pid_ stays set, so the destructor still ends and reaps the child.
  if (number.empty()) return false;
  display_ = ":" + number;
  return true;
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace quorix::test
