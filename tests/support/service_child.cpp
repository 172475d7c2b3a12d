/*
 * Two pipes tie parent and child together: one carries the port number back once, the other
 * carries no data and signals the end by closing.
 */
#include "service_child.h"

#include <srtp2/srtp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "service_server.h"

namespace quorix::test {

ServiceChild StartServiceChild(const service::ServiceConfig& config, bool keep_log) {
  int port_pipe[2], alive_pipe[2];
  if (pipe(port_pipe) != 0) return {};
  if (pipe(alive_pipe) != 0) {
    close(port_pipe[0]);
    close(port_pipe[1]);
    return {};
  }
  const pid_t pid = fork();
  if (pid == 0) {
    // The child drops its copy of the parent's ends; holding the write end of alive_pipe itself
    // would keep the read below from ever seeing the end.
    close(port_pipe[0]);
    close(alive_pipe[1]);
    srtp_init();  // the service's own SRTP: the parent starts its SDK after the fork
    service::ServiceServer server(config);
    if (!keep_log) server.set_log([](const std::string&) {});
    std::string error;
    int port = 0;
    if (server.Start(true, &error)) port = server.port();
    if (port == 0) std::fprintf(stderr, "service: %s\n", error.c_str());
    // A failed start still sends 0, so the parent is not left waiting.
    if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
    close(port_pipe[1]);
    char byte;
    while (read(alive_pipe[0], &byte, 1) > 0) {}
    server.Stop();
    // _exit skips the exit handlers and buffered output inherited from the parent.
    _exit(0);
  }
  close(port_pipe[1]);
  close(alive_pipe[0]);
  ServiceChild child;
  if (pid < 0) {
    close(port_pipe[0]);
    close(alive_pipe[1]);
    return child;
  }
  child.pid = pid;
  child.keep_alive_fd = alive_pipe[1];
  // Blocks until the child reports; if it dies first, the pipe ends and the short read becomes
  // port 0.
  if (read(port_pipe[0], &child.port, sizeof child.port) != sizeof child.port) child.port = 0;
  close(port_pipe[0]);
  return child;
}

void StopServiceChild(ServiceChild& child) {
  // The close must come before waitpid, since it is what lets the child leave its read loop.
  if (child.keep_alive_fd >= 0) close(child.keep_alive_fd);
  child.keep_alive_fd = -1;
  if (child.pid > 0) waitpid(child.pid, nullptr, 0);
  child.pid = -1;
}

}  // namespace quorix::test
