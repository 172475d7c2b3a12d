// AV1 depacketiser for the service's packetisation: every packet carries one OBU element (the
// first element after the aggregation header; further elements are not used), which either is a
// whole OBU or a fragment of one, as the Z and Y bits of the aggregation header say. Each
// completed OBU leaves as one unit, without start codes. Until the sink has seen a sequence
// header, every other OBU (temporal delimiters included) is held back; a sequence header is then
// stored in the sink, which reopens its decoder with it.
//
// Runs on the network thread; one instance per reception. The 2 MiB assembly buffer is its own,
// or one the session keeps across its receptions and lends it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "stream/unit_assembly.h"
#include "stream/unit_sink.h"

namespace quorix::stream {

struct Av1Packet {
  bool continues_previous = false;  // Z: the element continues an OBU of the previous packet
  bool continues_next = false;      // Y: the element's OBU continues in the next packet
  std::uint8_t w = 0;               // W: element count (not used)
  bool new_sequence = false;        // N (not used)
  bool over_long_length = false;    // the element length needs more than 64 bits
  std::span<const std::uint8_t> element;
};

class Av1Depacketizer {
 public:
  // Room for one sequence header in the sink, bytes.
  static constexpr std::size_t kSequenceHeaderCapacity = 256;

  explicit Av1Depacketizer(VideoUnitSink* sink);  // borrowed; outlives this object
  // Works in `assembly` (borrowed; outlives this object), dropping whatever unit it held.
  Av1Depacketizer(VideoUnitSink* sink, UnitAssembly* assembly);

  // Reads the aggregation header and the first element. Nothing for a payload that ends inside
  // the header or the element length, or whose element claims more bytes than the packet holds.
  // An element length that does not fit 64 bits parses with `over_long_length` set.
  static std::optional<Av1Packet> Parse(std::span<const std::uint8_t> payload);

  // Takes one RTP payload with its RTP timestamp (90 kHz); completed OBUs go to the sink before
  // this returns.
  DepacketizeStatus Push(std::span<const std::uint8_t> payload, std::uint32_t rtp_timestamp);

  bool ok() const { return assembly_->ok(); }

  // A packet of this stream was lost (refused by SRTP): the unit in progress lacks a piece and
  // is dropped, and its further fragments are refused up to the next start.
  void PacketLost() { assembly_->Abandon(); }

 private:
  void Emit(std::span<const std::uint8_t> unit, std::uint32_t rtp_timestamp);

  VideoUnitSink* sink_;
  std::optional<UnitAssembly> own_;  // without a lent assembly
  UnitAssembly* assembly_;           // own_ or the lent one
};

}  // namespace quorix::stream
