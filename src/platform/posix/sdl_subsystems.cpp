#include "platform/sdl_subsystems.h"

#include <SDL.h>

#include <mutex>
#include <string>

namespace quorix::platform {

namespace {
std::mutex& SubsystemLock() {
  static std::mutex* const lock = new std::mutex();  // never destroyed: used until exit
  return *lock;
}
}  // namespace

bool StartSdlSubsystems(std::uint32_t flags) {
  std::lock_guard<std::mutex> guard(SubsystemLock());
  // SDL keeps its hints in a list that setting a new hint grows, unlocked. The hints the library
  // sets for a moment (under this lock) get their entries here, at the first start, with the
  // values they have; later settings only change an entry that nobody else reads.
  static bool entries_made = false;
  if (!entries_made) {
    for (const char* name : {SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, SDL_HINT_RENDER_VSYNC}) {
      const char* value = SDL_GetHint(name);
      const std::string kept = value != nullptr ? value : "";
      SDL_SetHint(name, value != nullptr ? kept.c_str() : nullptr);
    }
    entries_made = true;
  }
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
