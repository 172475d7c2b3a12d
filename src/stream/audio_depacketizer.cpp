/*
 * Each non-empty payload becomes one frame, handed to the sink before Push returns; nothing is
 * kept between packets.
 */
#include "stream/audio_depacketizer.h"

namespace quorix::stream {

AudioDepacketizer::AudioDepacketizer(AudioUnitSink* sink) : sink_(sink) {}

DepacketizeStatus AudioDepacketizer::Push(std::span<const std::uint8_t> payload,
                                          std::uint32_t rtp_timestamp) {
  if (payload.empty()) return DepacketizeStatus::kDropped;
  video::MediaFramePtr frame = MakeUnitFrame(video::MediaFrame::kAudio, payload, rtp_timestamp);
  if (frame) sink_->PushUnit(std::move(frame));  // out of memory: this packet is lost
  // Also returned when no frame could be made, so it does not prove delivery.
  return DepacketizeStatus::kAccepted;
}

}  // namespace quorix::stream
