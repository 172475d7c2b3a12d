// The reference service in a child process, for the programs that measure a whole player
// (benchmarks): its threads, allocations and CPU time stay out of the measured process.
//
// Fork before any thread of the calling process exists: the child runs the service on the one
// thread fork leaves it. Linux only.
#pragma once

#include <sys/types.h>

#include "service_config.h"

namespace quorix::test {

struct ServiceChild {
  pid_t pid = -1;
  int port = 0;            // where it listens on loopback; 0 when it did not start
  int keep_alive_fd = -1;  // the child stops its service and exits when this closes
};

// Forks a child that starts the service of `config` (its port 0 for a free one) and serves
// until StopServiceChild; its log is dropped unless `keep_log`, and reasons it could not start go
// to stderr.
ServiceChild StartServiceChild(const service::ServiceConfig& config, bool keep_log = false);
// Closes the child's keep-alive pipe and waits for it to exit.
void StopServiceChild(ServiceChild& child);

}  // namespace quorix::test
