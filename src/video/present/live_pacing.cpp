/*
 * Decides for each live frame whether it is drawn and how long to wait afterwards. DecideLiveFrame
 * advances the shared LiveCatchUp state, PacePicture or PaceWithoutPicture may then correct it
 * together with the decision, and LiveWaitMs turns the result into milliseconds. The caller must
 * save previous_shown before DecideLiveFrame overwrites it, because the corrections take it as
 * before.
 */
#include "video/present/live_pacing.h"

#include <cmath>

namespace quorix::video {

std::uint32_t ForwardTicks(std::uint32_t later, std::uint32_t earlier) {
  if (later == 0 || earlier == 0) return 0;
  const std::uint32_t difference = later - earlier;
  if (difference >= 0x80000000u) return 0;
  return difference;
}

double ForwardSeconds(std::uint32_t later, std::uint32_t earlier) {
  return static_cast<double>(ForwardTicks(later, earlier)) / kRtpTicksPerSecond;
}

LiveDecision DecideLiveFrame(LiveCatchUp& state, const LiveFrameFacts& frame) {
  LiveDecision decision;
  decision.interval_s = ForwardSeconds(frame.timestamp, state.previous_shown);
  decision.latency_s = static_cast<float>(ForwardSeconds(frame.newest_received, frame.timestamp));
  const float latency = decision.latency_s;
  const float buffer = frame.buffer_s;

  // Armed at most once per whole received second; it stays armed while the lag exceeds the
  // buffer time plus the margin.
  const auto second = static_cast<std::int64_t>(frame.received_s);
  if (!state.armed && second != state.checked_second) state.armed = true;
  // Stored even while armed, so a check that disarms below cannot arm again within the same
  // second.
  state.checked_second = second;
  if (state.armed) {
    if (latency > buffer + kCatchUpMargin) {
      state.skipping = true;
    } else {
      // With a buffer of 1.0 s, a lag of 1.1 s disarms here, yet skipping stays set until a key
      // frame lags 1.0 s or less.
      state.armed = false;
    }
  }
  // Dropping ends at a key frame that is back within the buffer time.
  if (state.skipping && latency <= buffer && frame.key) {
    state.skipping = false;
    if (frame.disarm_at_key) state.armed = false;
  }
  if (state.skipping) {
    decision.action = LiveDecision::kDrop;
    decision.interval_s = 0.0;
  }
  // Dropped frames advance this too, so the first frame shown after a skip is paced by one step,
  // not the whole gap.
  state.previous_shown = frame.timestamp;
  return decision;
}

bool PacePicture(LiveCatchUp& state, std::uint32_t before, std::uint32_t unit_timestamp,
                 std::uint32_t picture_timestamp, LiveDecision& decision) {
  const bool after = before == 0 || ForwardTicks(picture_timestamp, before) > 0;
  if (!after && picture_timestamp != unit_timestamp) {
    PaceWithoutPicture(state, before, decision);
    return false;
  }
  decision.interval_s = ForwardSeconds(picture_timestamp, before);
  state.previous_shown = picture_timestamp;
  return true;
}

void PaceWithoutPicture(LiveCatchUp& state, std::uint32_t before, LiveDecision& decision) {
  decision.interval_s = 0.0;
  state.previous_shown = before;
}

std::uint32_t LiveWaitMs(const LiveDecision& decision, float buffer_s, double render_s) {
  double interval = decision.interval_s;
  // An interval of 0.0333 s less 0.010 s of rendering leaves 23.3 ms, rounded up to 24.
  if (decision.action == LiveDecision::kShow) interval -= render_s;
  // Far enough behind the newest frame, the next one follows at once.
  if (decision.latency_s > interval + buffer_s || interval <= 0.0) return 0;
  return static_cast<std::uint32_t>(std::ceil(interval * 1000.0));
}

}  // namespace quorix::video
