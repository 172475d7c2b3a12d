// State shared by the two halves of a fake Intel runtime library (session/decode and dispatcher).
#pragma once

#include "fake_mfx_control.h"
#include "video/decode/qsv/mfx_api.h"

// What a runtime answers to a call that breaks its contract (a buffer overrun, a double init).
inline constexpr quorix::video::mfx::mfxStatus MFX_ERR_UNDEFINED_BEHAVIOR_FAKE = -16;

#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace fake_mfx {

struct State {
  FakeMfxScript script{};
  FakeMfxLog log{};
};

State& TheState();

// A new session on implementation `implementation` (counted in the log); null when out of memory.
quorix::video::mfx::mfxSession NewSession(int implementation);

}  // namespace fake_mfx
