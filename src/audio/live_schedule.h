// When live sound plays: the decisions of the live pipeline as pure functions of its state and the
// moment, so that each is tested as a table without a thread, a device or a clock.
//
//  - Buffering: the sound starts once more than the buffer time has been received.
//  - Catching up: a packet that arrived more than the buffer time before the output's clock
//    reaches it is late; late packets are dropped while more than a buffer time's worth of packets
//    is queued behind them, and the check stays armed until such a late packet is kept. It is
//    armed again whenever another whole second of sound has been received.
//  - Latency: how far behind the newest received packet the sound handed to the output is.
//
// Units: seconds (float, as the statistics carry them) unless noted; RTP timestamps in 48 kHz
// samples. No threads: the caller's thread owns the state it passes in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorix::audio {

// Every live packet counts as 20 ms of sound for the received-seconds clock.
inline constexpr float kLivePacketSeconds = 0.02f;

// The playout thread's question while buffering: has enough sound arrived to start? A negative
// buffer time starts at once.
bool LiveBufferFilled(float received_seconds, float buffer_time);

enum class LiveAction : std::int32_t {
  kPlay,  // decode the packet and hand its sound out
  kDrop,  // the packet is late and enough is queued behind it: release it unplayed
};

// What the catch-up remembers between packets.
struct LiveCatchUp {
  bool armed = false;  // the late check looks at the next packet
  // Whole seconds received when the last packet of this device buffer was taken; 0 at the start
  // of every device buffer (piece).
  std::int32_t remembered_second = 0;
};

// One packet taken from the queue, and the moment.
struct LivePacketMoment {
  double arrival_time = 0.0;      // seconds after the first packet of the cycle arrived
  double clock = 0.0;             // the output's clock: seconds since its render loop started
  float buffer_time = 0.0f;       // seconds
  std::size_t queued_behind = 0;  // packets still queued after this one
  float received_seconds = 0.0f;  // received since the buffering began
};

// Decides one packet and updates `state`.
LiveAction DecideLivePacket(LiveCatchUp* state, const LivePacketMoment& moment);

// Seconds between the newest received packet and the one whose sound the output gets now, plus
// the PCM left over after this device buffer (`pcm_left_bytes`, 48 kHz stereo 16-bit).
float LiveLatencySeconds(std::uint32_t newest_timestamp, std::uint32_t current_timestamp,
                         std::int32_t pcm_left_bytes);

}  // namespace quorix::audio
