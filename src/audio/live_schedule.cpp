#include "audio/live_schedule.h"
#include "video/decode/media_clock.h"

namespace quorix::audio {

bool LiveBufferFilled(float received_seconds, float buffer_time) {
  return buffer_time < 0.0f || received_seconds > buffer_time;
}

LiveAction DecideLivePacket(LiveCatchUp* state, const LivePacketMoment& moment) {
  const auto whole_second = static_cast<std::int32_t>(moment.received_seconds);
  if (!state->armed && whole_second != state->remembered_second) state->armed = true;
  state->remembered_second = whole_second;
  if (!state->armed) return LiveAction::kPlay;
  const float lateness =
      static_cast<float>(moment.arrival_time - moment.clock) + moment.buffer_time;
  if (lateness >= 0.0f) return LiveAction::kPlay;
  // 20 ms packets: a buffer time's worth is buffer_time / 0.02 of them.
  if (static_cast<float>(moment.queued_behind) > moment.buffer_time / kLivePacketSeconds) {
    return LiveAction::kDrop;
  }
  state->armed = false;
  return LiveAction::kPlay;
}

float LiveLatencySeconds(std::uint32_t newest_timestamp, std::uint32_t current_timestamp,
                         std::int32_t pcm_left_bytes) {
  // The timestamps' difference as a signed step: a wrap of the RTP clock is a small step.
  const auto behind = static_cast<std::int32_t>(newest_timestamp - current_timestamp);
  const float base = static_cast<float>(behind) / static_cast<float>(video::kAudioClockHz);
  if (pcm_left_bytes <= 0) return base;
  // 3840 bytes are 20 ms.
  return static_cast<float>(pcm_left_bytes) / 3840.0f * 20.0f / 1000.0f + base;
}

}  // namespace quorix::audio
