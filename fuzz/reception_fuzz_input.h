// Shared by the depacketiser fuzzers: the input is read as the byte stream of a media connection
// ("$", channel, 16-bit length, packet, repeated). Every frame the frame loop would take is
// rebuilt and its payload handed, unprotected, to the depacketiser under test, until the input
// ends or the depacketiser ends reception. The sink checks what every unit must satisfy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "stream/interleaved_frame_header.h"
#include "stream/rtp_packet_rebuilder.h"
#include "stream/unit_assembly.h"
#include "stream/unit_sink.h"

namespace quorix::stream::fuzzing {

class CheckingSink : public VideoUnitSink {
 public:
  bool key_frame_seen() const override { return key_; }
  void set_key_frame_seen() override { key_ = true; }
  void ReplaceSequenceHeader(std::span<const std::uint8_t> header) override {
    if (header.empty() || header.size() > 256) std::abort();
  }
  void PushUnit(video::MediaFramePtr unit) override {
    if (!unit || unit->size <= 0 ||
        static_cast<std::size_t>(unit->size) > UnitAssembly::kCapacity ||
        unit->kind != video::MediaFrame::kVideo) {
      std::abort();
    }
    checksum_ += unit->data[unit->size - 1];  // touches the last byte: ASan checks the bound
  }

 private:
  bool key_ = false;
  unsigned checksum_ = 0;
};

template <typename Depacketizer>
void RunFrames(const std::uint8_t* data, std::size_t size, Depacketizer& depacketizer) {
  RtpPacketRebuilder rebuilder;
  std::span<const std::uint8_t> in(data, size);
  while (in.size() >= InterleavedFrameHeader::kBytes) {
    auto header = InterleavedFrameHeader::Parse(in.first<InterleavedFrameHeader::kBytes>());
    if (!header) return;
    in = in.subspan(InterleavedFrameHeader::kBytes);
    if (in.size() < header->length) return;
    auto rebuilt = rebuilder.Rebuild(in.first(header->length), 96, 0x1234);
    in = in.subspan(header->length);
    if (!rebuilt) continue;
    const std::span<const std::uint8_t> payload(rebuilt->data + RtpPacketRebuilder::kHeaderBytes,
                                                rebuilt->size - RtpPacketRebuilder::kHeaderBytes);
    if (depacketizer.Push(payload, rebuilt->rtp_timestamp) == DepacketizeStatus::kEndReception)
      return;
  }
}

}  // namespace quorix::stream::fuzzing
