#include "stream/audio_depacketizer.h"

namespace quorix::stream {

AudioDepacketizer::AudioDepacketizer(AudioUnitSink* sink) : sink_(sink) {}

DepacketizeStatus AudioDepacketizer::Push(std::span<const std::uint8_t> payload,
                                          std::uint32_t rtp_timestamp) {
  if (payload.empty()) return DepacketizeStatus::kDropped;
  std::unique_ptr<ReceivedUnit> unit = MakeReceivedUnit(kUnitKindAudio, payload, rtp_timestamp);
  if (unit) sink_->PushUnit(std::move(unit));  // out of memory: this packet is lost
  return DepacketizeStatus::kAccepted;
}

}  // namespace quorix::stream
