// What one session request takes from the player: the mode, the key that signs the request, and
// the secret key and the id the payload carries. The player core copies them into this value
// under one lock (PlayerContext::SnapshotRequestTexts), so the signature and the payload of a
// request always belong to one state of the credentials and of Setup.
#pragma once

#include <cstddef>

#include "core/session_mode.h"

// Text capacities in bytes, without the terminator.
inline constexpr std::size_t kKeyMaxLength = 256;
inline constexpr std::size_t kStreamIdMaxLength = 64;
inline constexpr std::size_t kPlaybackIdMaxLength = 128;

// Every text zero-terminated; the id of the other mode is empty.
struct RequestTexts {
  SessionMode mode = kSessionModeLive;
  char key[kKeyMaxLength + 1] = {};
  char secret_key[kKeyMaxLength + 1] = {};
  char stream_id[kStreamIdMaxLength + 1] = {};
  char playback_id[kPlaybackIdMaxLength + 1] = {};
};
