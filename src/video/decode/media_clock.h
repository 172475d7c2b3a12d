// The clocks of the media this player receives, in ticks per second: the RTP timestamps of video
// (H.264 and AV1) run at 90 kHz; those of Opus sound at 48 kHz, which is also the rate the sound
// is decoded and played at, so the audio pipeline's sample clock counts in the same unit.
#pragma once

#include <cstdint>

namespace quorix::video {

inline constexpr std::int64_t kVideoClockHz = 90000;
inline constexpr std::int64_t kAudioClockHz = 48000;

}  // namespace quorix::video
