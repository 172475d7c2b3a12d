// Process-wide state that InitSdk sets and every player's session reads.
//
// Threads: written only by InitSdk / ShutdownSdk on the application's thread, which never run
// while a player exists; read by the network threads of every player while they build requests
// (the identity texts) and create SRTP sessions (the flag).
#pragma once

#include <atomic>
#include <cstddef>

namespace quorix::core {

// Each identity text is zero-terminated and at most kIdentityTextSize - 1 = 255 bytes; empty when
// its source was missing. Overwritten by every successful InitSdk, kept by ShutdownSdk.
inline constexpr std::size_t kIdentityTextSize = 256;
extern char operatingSystemName[kIdentityTextSize];
extern char operatingSystemVersion[kIdentityTextSize];
extern char deviceId[kIdentityTextSize];

// True between a successful InitSdk and ShutdownSdk. SRTP sessions are created only while set.
extern std::atomic<bool> sdk_initialized;

}  // namespace quorix::core
