// Live pacing: what the presentation thread does with the frame at the head of the live queue,
// as a decision over plain values. No thread, no lock, no clock: the presentation thread keeps the
// state (one LiveCatchUp per buffering round), measures the time it spends rendering, and sleeps
// what LiveWaitMs says.
//
// The rules. A frame is shown and then waited for by its interval (the step from the previous
// shown frame's timestamp, less the time its rendering took), unless presentation lags the newest
// received frame by more than that interval plus the buffer time. The lag is checked at most once
// per whole received second; once it exceeds the buffer time plus kCatchUpMargin, frames are
// dropped (and not waited for) up to a key frame that is back within the buffer time.
// Units: timestamps 90 kHz RTP (32 bits, wrapping), durations seconds unless named _ms.
#pragma once

#include <cstdint>

#include "video/decode/media_clock.h"

namespace quorix::video {

inline constexpr double kRtpTicksPerSecond = static_cast<double>(kVideoClockHz);
// A lag of up to buffer time + this margin (seconds) never causes drops.
inline constexpr float kCatchUpMargin = 0.2f;

// Ticks from `earlier` to `later` on the 32-bit RTP clock. The unsigned difference makes a wrap
// past 2^32 a normal step; a difference of 2^31 or more is a step backwards (reordered or
// restarted timestamps) and counts 0 rather than a wait of many hours. 0 when either is 0.
std::uint32_t ForwardTicks(std::uint32_t later, std::uint32_t earlier);
// The same in seconds.
double ForwardSeconds(std::uint32_t later, std::uint32_t earlier);

// The presentation thread's catch-up state; a new buffering round starts from the default.
struct LiveCatchUp {
  bool armed = false;     // the lag is being checked
  bool skipping = false;  // frames are dropped up to a key frame back within the buffer time
  std::int64_t checked_second = 0;   // whole received second the arming last looked at
  std::uint32_t previous_shown = 0;  // timestamp of the frame last shown or dropped; 0 none

  // A new buffering round forgets the catch-up and the previous frame; the whole second the
  // arming last looked at carries over (the received seconds start again from 0, which arms).
  void StartRound() {
    armed = false;
    skipping = false;
    previous_shown = 0;
  }

  friend bool operator==(const LiveCatchUp&, const LiveCatchUp&) = default;
};

// What is known of the frame at the head of the queue when it is taken.
struct LiveFrameFacts {
  std::uint32_t timestamp = 0;
  std::uint32_t newest_received = 0;  // timestamp of the newest frame reception pushed
  float buffer_s = 0.0f;              // the buffer time
  float received_s = 0.0f;            // seconds of timestamps received this buffering round
  bool key = false;                   // a key frame by the codec's rule
  // H.264 disarms the check at the key frame dropping ends at (AV1 keeps it armed).
  bool disarm_at_key = false;
};

struct LiveDecision {
  enum Action { kShow, kDrop };
  Action action = kShow;
  float latency_s = 0.0f;   // from this frame to the newest received
  double interval_s = 0.0;  // from the previous frame shown (0 when dropped or none)

  friend bool operator==(const LiveDecision&, const LiveDecision&) = default;
};

// Show or drop the frame; updates `state` (the frame becomes the previous one).
LiveDecision DecideLiveFrame(LiveCatchUp& state, const LiveFrameFacts& frame);

// The picture a shown unit's decoding handed on. With B-frames it is not the unit's own: the
// decoder hands pictures on in display order, and a sender stamps each unit with its picture's
// presentation time, so the timestamps of the units go back and forth while those of the
// pictures rise. `decision` (DecideLiveFrame's for that unit, which found `before` as the previous
// frame) is changed to pace by the picture instead: its interval runs from `before` to the
// picture's timestamp, and the picture becomes the previous frame. Returns false for a picture
// that is not after `before` and not the unit's own (one held back across frames that were
// dropped): it is late and not drawn, nothing is waited for, and `before` stays the previous
// frame. A stream without reordering gives each unit its own picture, which paces exactly as the
// unit did.
bool PacePicture(LiveCatchUp& state, std::uint32_t before, std::uint32_t unit_timestamp,
                 std::uint32_t picture_timestamp, LiveDecision& decision);
// A shown unit whose decoding handed on no picture (held for reordering, or not decodable):
// nothing was drawn, so nothing is waited for and `before` stays the previous frame; the next
// picture's interval covers the time.
void PaceWithoutPicture(LiveCatchUp& state, std::uint32_t before, LiveDecision& decision);

// Milliseconds to wait after the frame was shown (having spent `render_s` on it) or dropped,
// before the next one is taken; 0 for none.
std::uint32_t LiveWaitMs(const LiveDecision& decision, float buffer_s, double render_s);

}  // namespace quorix::video
