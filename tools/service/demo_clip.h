// The built-in demo clip, made in memory when the service starts with its default config, so
// the service and the player can be tried without any media files: 4 seconds of a moving test
// picture (320x180, 25 frames per second, an IDR picture every second) encoded with OpenH264,
// and a stereo tone that beeps once a second encoded with libopus in 20 ms packets.
#pragma once

#include <memory>
#include <string>

#include "clip.h"

namespace quorix::service {

inline constexpr char kBuiltinDemoClip[] = "builtin:demo";

// Null with *error set when an encoder cannot be created or fails.
std::shared_ptr<const Clip> MakeDemoClip(std::string* error);

}  // namespace quorix::service
