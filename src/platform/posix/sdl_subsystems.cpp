#include "platform/sdl_subsystems.h"

#include <SDL.h>

#include <mutex>

namespace quorix::platform {

namespace {
std::mutex& SubsystemLock() {
  static std::mutex* const lock = new std::mutex();  // never destroyed: used until exit
  return *lock;
}
}  // namespace

bool StartSdlSubsystems(std::uint32_t flags) {
  std::lock_guard<std::mutex> guard(SubsystemLock());
  return SDL_InitSubSystem(flags) == 0;
}

void StopSdlSubsystems(std::uint32_t flags) {
  std::lock_guard<std::mutex> guard(SubsystemLock());
  SDL_QuitSubSystem(flags);
}

void WithSdlSubsystemsLocked(void (*call)(void*), void* context) {
  std::lock_guard<std::mutex> guard(SubsystemLock());
  call(context);
}

}  // namespace quorix::platform
