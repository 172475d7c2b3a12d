// Starting and stopping SDL's subsystems for the library's SDL back-ends (Linux), one call at a
// time. SDL counts the users of each subsystem in plain counters, and its start-up is not
// thread-safe; the shared audio device's users (the players' playout threads) and the presenter
// thread would otherwise start and stop them at the same moment.
//
// Threads: any; the calls are serialised by one process-wide lock.
#pragma once

#include <cstdint>

namespace quorix::platform {

// SDL_InitSubSystem(flags) under the lock; true on success.
bool StartSdlSubsystems(std::uint32_t flags);
// SDL_QuitSubSystem(flags) under the lock.
void StopSdlSubsystems(std::uint32_t flags);

}  // namespace quorix::platform
