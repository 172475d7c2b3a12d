#include "stream/h264_depacketizer.h"

#include "video/decode/bitstream/h264_nal_types.h"

namespace quorix::stream {
namespace {

using video::H264NalType;
using video::kH264FuA;
using video::kH264LastSingleNalType;
using video::kH264NalIdrSlice;
using video::kH264NalNonIdrSlice;
using video::kH264NalPps;
using video::kH264NalSps;

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

}  // namespace

H264Depacketizer::H264Depacketizer(VideoUnitSink* sink)
    : sink_(sink), own_(std::in_place), assembly_(&*own_) {}

H264Depacketizer::H264Depacketizer(VideoUnitSink* sink, UnitAssembly* assembly)
    : sink_(sink), assembly_(assembly) {
  assembly_->Abandon();
}

std::optional<H264Packet> H264Depacketizer::Parse(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  H264Packet packet;
  const std::uint8_t type = H264NalType(payload[0]);
  if (type >= 1 && type <= kH264LastSingleNalType) {
    packet.kind = H264Packet::Kind::kSingle;
    packet.nal_header = payload[0];
    packet.body = payload;
    return packet;
  }
  if (type != kH264FuA) return packet;  // kUnsupported
  if (payload.size() < 2) return std::nullopt;
  const bool start = (payload[1] & 0x80) != 0;
  const bool end = (payload[1] & 0x40) != 0;
  if (start && end) return packet;  // a one-fragment FU-A is not a valid fragmentation
  packet.kind = start ? H264Packet::Kind::kFuStart
                      : (end ? H264Packet::Kind::kFuEnd : H264Packet::Kind::kFuMiddle);
  // The reconstructed header keeps the indicator's NRI bits and the original type.
  packet.nal_header = static_cast<std::uint8_t>((payload[0] & 0x60) | H264NalType(payload[1]));
  packet.body = payload.subspan(2);
  return packet;
}

DepacketizeStatus H264Depacketizer::Push(std::span<const std::uint8_t> payload,
                                         std::uint32_t rtp_timestamp) {
  const std::optional<H264Packet> packet = Parse(payload);
  if (!packet) {
    assembly_->Abandon();
    return DepacketizeStatus::kDropped;
  }
  switch (packet->kind) {
    case H264Packet::Kind::kUnsupported:
      return DepacketizeStatus::kEndReception;
    case H264Packet::Kind::kSingle: {
      assembly_->Abandon();  // a fragmented unit interrupted by a whole one cannot be completed
      if (!assembly_->Start(kStartCode, packet->body)) return DepacketizeStatus::kDropped;
      Emit(assembly_->Finish(), rtp_timestamp);
      return DepacketizeStatus::kAccepted;
    }
    case H264Packet::Kind::kFuStart: {
      const std::uint8_t head[5] = {0, 0, 0, 1, packet->nal_header};
      if (!assembly_->Start(head, packet->body)) return DepacketizeStatus::kDropped;
      return DepacketizeStatus::kAccepted;
    }
    case H264Packet::Kind::kFuMiddle:
      // Without its start (lost with a dropped packet, or begun before this connection) the
      // fragment cannot form a unit; Append refuses it and the rest of the unit is skipped.
      return assembly_->Append(packet->body) ? DepacketizeStatus::kAccepted
                                             : DepacketizeStatus::kDropped;
    case H264Packet::Kind::kFuEnd:
      if (!assembly_->Append(packet->body)) return DepacketizeStatus::kDropped;
      Emit(assembly_->Finish(), rtp_timestamp);
      return DepacketizeStatus::kAccepted;
  }
  return DepacketizeStatus::kDropped;
}

void H264Depacketizer::Emit(std::span<const std::uint8_t> unit, std::uint32_t rtp_timestamp) {
  if (unit.size() < 5) return;
  const std::uint8_t type = H264NalType(unit[4]);
  if (type != kH264NalNonIdrSlice && type != kH264NalIdrSlice && type != kH264NalSps &&
      type != kH264NalPps) {
    return;
  }
  if (!sink_->key_frame_seen()) {
    if (type == kH264NalNonIdrSlice) return;  // undecodable without the IDR picture it refers to
    if (type == kH264NalIdrSlice) sink_->set_key_frame_seen();
  }
  video::MediaFramePtr out = MakeUnitFrame(video::MediaFrame::kVideo, unit, rtp_timestamp);
  if (!out) return;  // out of memory: this unit is lost, reception goes on
  out->nal_type = type;
  sink_->PushUnit(std::move(out));
}

}  // namespace quorix::stream
