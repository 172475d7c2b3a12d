// Starting and stopping SDL's subsystems for the library's SDL back-ends (Linux), one call at a
// time. SDL counts the users of each subsystem in plain counters, and its start-up is not
// thread-safe; the shared audio device's users (the players' playout threads) and the presenter
// thread would otherwise start and stop them at the same moment.
//
// Threads: any; the calls are serialised by one process-wide lock.
#pragma once

#include <cstdint>
#include <type_traits>

namespace quorix::platform {

// SDL_InitSubSystem(flags) under the lock; true on success.
bool StartSdlSubsystems(std::uint32_t flags);
// SDL_QuitSubSystem(flags) under the lock.
void StopSdlSubsystems(std::uint32_t flags);

// Runs `call(context)` under the same lock. For SDL calls that write SDL's process-wide hints,
// which a subsystem start reads: SDL's software renderer sets and clears SDL_HINT_RENDER_VSYNC
// while it is made, the SDL surface SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL around a wrapping. The
// first start makes both hints' entries in SDL's list, so that such writes never grow it.
void WithSdlSubsystemsLocked(void (*call)(void*), void* context);
template <typename Call>
void WithSdlSubsystemsLocked(Call&& call) {
  WithSdlSubsystemsLocked([](void* c) { (*static_cast<std::remove_reference_t<Call>*>(c))(); },
                          &call);
}

}  // namespace quorix::platform
