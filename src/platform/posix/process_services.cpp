// POSIX needs none of the process-wide services Windows starts: sockets work without start-up,
// there is no COM, and the scheduler's timer resolution is already fine enough for 1 ms waits.
#include "platform/process_services.h"

namespace quorix::platform {

bool StartSockets() { return true; }
void StopSockets() {}

bool StartCom(bool* needs_stop) {
  if (needs_stop != nullptr) *needs_stop = false;
  return true;
}
void StopCom() {}

void StartHighResolutionTimer() {}
void StopHighResolutionTimer() {}

}  // namespace quorix::platform
