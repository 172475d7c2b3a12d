// H.264 depacketiser for the two packetisations the service uses: single NAL unit packets
// (types 1-23) and FU-A fragments (type 28). Aggregation packets (STAP, MTAP) and the other
// types are not taken: they end reception. Each complete NAL unit leaves as one unit of
// 00 00 00 01 + NAL unit; only slices, SPS and PPS are passed on, and non-IDR slices are held
// back until the sink has seen an IDR slice.
//
// Runs on the network thread; one instance per reception. The 2 MiB assembly buffer is its own,
// or one the session keeps across its receptions and lends it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "stream/unit_assembly.h"
#include "stream/unit_sink.h"

namespace quorix::stream {

// One payload as the parse step reads it.
struct H264Packet {
  enum class Kind {
    kSingle,   // `body` is the whole NAL unit (header byte included)
    kFuStart,  // `nal_header` rebuilt from the FU indicator and header; `body` the fragment
    kFuMiddle,
    kFuEnd,
    kUnsupported,  // aggregation, reserved types, or an FU-A header with both S and E
  };
  Kind kind = Kind::kUnsupported;
  std::uint8_t nal_header = 0;
  std::span<const std::uint8_t> body;
};

class H264Depacketizer {
 public:
  explicit H264Depacketizer(VideoUnitSink* sink);  // sink borrowed; outlives this object
  // Works in `assembly` (borrowed; outlives this object), dropping whatever unit it held.
  H264Depacketizer(VideoUnitSink* sink, UnitAssembly* assembly);

  // Reads one payload's structure. Nothing for a payload too short to hold its headers
  // (empty, or an FU-A without its FU header).
  static std::optional<H264Packet> Parse(std::span<const std::uint8_t> payload);

  // Takes one RTP payload (bytes after the 12-byte header, the SRTP tag removed) with its RTP
  // timestamp (90 kHz). Completed units go to the sink before this returns.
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
