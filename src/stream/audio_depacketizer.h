// Audio packets: the whole RTP payload of an audio packet is one Opus packet. Network thread.
#pragma once

#include <cstdint>
#include <span>

#include "stream/unit_sink.h"

namespace quorix::stream {

class AudioDepacketizer {
 public:
  explicit AudioDepacketizer(AudioUnitSink* sink);  // borrowed; outlives this object

  // An empty payload carries no packet and is dropped; anything else goes to the sink as one
  // unit with its RTP timestamp (48 kHz).
  DepacketizeStatus Push(std::span<const std::uint8_t> payload, std::uint32_t rtp_timestamp);

 private:
  AudioUnitSink* sink_;
};

}  // namespace quorix::stream
