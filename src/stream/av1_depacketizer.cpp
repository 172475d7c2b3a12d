#include "stream/av1_depacketizer.h"

#include "video/decode/bitstream/av1_obu_types.h"
#include "video/decode/bitstream/av1_sequence_header.h"

namespace quorix::stream {
namespace {

constexpr std::size_t kMaxLeb128Bytes = 10;

}  // namespace

Av1Depacketizer::Av1Depacketizer(VideoUnitSink* sink)
    : sink_(sink), own_(std::in_place), assembly_(&*own_) {}

Av1Depacketizer::Av1Depacketizer(VideoUnitSink* sink, UnitAssembly* assembly)
    : sink_(sink), assembly_(assembly) {
  assembly_->Abandon();
}

std::optional<Av1Packet> Av1Depacketizer::Parse(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  Av1Packet packet;
  const std::uint8_t aggregation = payload[0];
  packet.continues_previous = (aggregation & 0x80) != 0;
  packet.continues_next = (aggregation & 0x40) != 0;
  packet.w = static_cast<std::uint8_t>((aggregation >> 4) & 0x03);
  packet.new_sequence = (aggregation & 0x08) != 0;

  // LEB128 element length: 7 bits per byte, least significant group first. Ten bytes carry 70
  // bits, so a tenth byte above 1 would overflow 64 bits.
  std::uint64_t length = 0;
  std::size_t position = 1;
  std::size_t count = 0;
  bool terminated = false;
  while (count < kMaxLeb128Bytes) {
    if (position >= payload.size()) return std::nullopt;
    const std::uint8_t byte = payload[position++];
    length |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * count);
    ++count;
    if ((byte & 0x80) == 0) {
      terminated = true;
      break;
    }
  }
  const std::uint8_t last = payload[position - 1];
  if (!terminated || (count == kMaxLeb128Bytes && last > 1)) {
    packet.over_long_length = true;
    return packet;
  }
  if (length > payload.size() - position) return std::nullopt;
  packet.element = payload.subspan(position, static_cast<std::size_t>(length));
  return packet;
}

DepacketizeStatus Av1Depacketizer::Push(std::span<const std::uint8_t> payload,
                                        std::uint32_t rtp_timestamp) {
  const std::optional<Av1Packet> packet = Parse(payload);
  if (!packet) {
    assembly_->Abandon();  // the OBU in progress has lost a piece
    return DepacketizeStatus::kDropped;
  }
  if (packet->over_long_length) return DepacketizeStatus::kEndReception;

  if (!packet->continues_previous) {
    if (!assembly_->Start({}, packet->element)) return DepacketizeStatus::kDropped;
  } else if (!assembly_->Append(packet->element)) {
    // A continuation with nothing in progress (its start was dropped or came before this
    // connection), or an OBU that outgrew the assembly buffer: skipped up to the next start.
    return DepacketizeStatus::kDropped;
  }
  if (!packet->continues_next) Emit(assembly_->Finish(), rtp_timestamp);
  return DepacketizeStatus::kAccepted;
}

void Av1Depacketizer::Emit(std::span<const std::uint8_t> unit, std::uint32_t rtp_timestamp) {
  if (unit.empty()) return;
  const std::uint8_t obu_type = video::Av1ObuType(unit[0]);
  if (!sink_->key_frame_seen()) {
    if (obu_type != video::kAv1ObuSequenceHeader) return;
    // The OBU's own size field may claim more than arrived or more than the sink can hold. Such
    // a header cannot open a decoder, so the unit is held back like any other until a usable
    // sequence header arrives.
    std::uint8_t header[kSequenceHeaderCapacity];
    std::int32_t length = 0;
    const std::int32_t count = static_cast<std::int32_t>(unit.size());  // at most 2 MiB
    if (!video::CopyAv1SequenceHeader(unit.data(), count, header, sizeof header, &length) ||
        length <= 0) {
      return;
    }
    sink_->ReplaceSequenceHeader({header, static_cast<std::size_t>(length)});
    sink_->set_key_frame_seen();
  }
  video::MediaFramePtr out = MakeUnitFrame(video::MediaFrame::kVideo, unit, rtp_timestamp);
  if (!out) return;
  out->obu_type = obu_type;
  sink_->PushUnit(std::move(out));
}

}  // namespace quorix::stream
