// Inputs shared by the benchmarks and the seed writer, made in process so that no run depends on
// media files: deterministic pseudo-random units shaped like H.264 NAL units and AV1 OBUs, the
// reference service's packetisation of them, its SRTP protection and wire framing, and the
// service's built-in demo clip (real OpenH264 and libopus output).
//
// Single-threaded: every function here runs on the benchmark's (or writer's) main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "clip.h"
#include "srtp_sender.h"
#include "stream/unit_sink.h"

class ISVCDecoder;

namespace quorix::bench {

using Bytes = std::vector<std::uint8_t>;

// `count` bytes of a fixed xorshift sequence; the same seed gives the same bytes on every run.
Bytes PseudoRandomBytes(std::size_t count, std::uint32_t seed);

// An IDR slice followed by non-IDR slices, each `unit_bytes` long (NAL header included, no start
// code). Only the header bytes are meaningful: the depacketiser never looks inside a slice.
std::vector<Bytes> SyntheticH264Units(std::size_t count, std::size_t unit_bytes);

// A sequence header OBU followed by frame OBUs of `obu_bytes` each, all with size fields, as an
// encoder writes them.
std::vector<Bytes> SyntheticAv1Obus(std::size_t count, std::size_t obu_bytes);

// The service's RTP payloads for every unit, in order (single NAL / FU-A, or AV1 elements).
std::vector<Bytes> PacketizeH264Units(const std::vector<Bytes>& units, std::size_t max_payload);
std::vector<Bytes> PacketizeAv1Obus(const std::vector<Bytes>& obus, std::size_t max_payload);

std::size_t TotalBytes(const std::vector<Bytes>& chunks);

// The demo clip of the service (320x180 H.264 at 25 frames per second, 20 ms Opus packets),
// made once per process. Null when an encoder is unavailable.
std::shared_ptr<const service::Clip> DemoClip();

// A bare OpenH264 decoder set up as the library's back-end sets it up (no trace, slice-copy error
// concealment, AVC input): the baseline of the decoding benchmarks. Null when OpenH264 refuses.
ISVCDecoder* OpenBareDecoder();
void CloseBareDecoder(ISVCDecoder* decoder);

// Fixed SRTP parameters both ends of a benchmark use.
inline constexpr std::uint32_t kBenchSsrc = 0x5EED1234;
inline constexpr std::uint8_t kBenchPayloadType = 96;
inline constexpr std::uint64_t kBenchInitialIndex = 65000;  // rolls over within the first batch
std::span<const std::uint8_t, service::kSrtpKeyMaterialBytes> BenchKey();

// Appends one interleaved frame ("$", channel, 16-bit length, packet) to `wire`.
void AppendFrame(std::uint8_t channel, std::span<const std::uint8_t> packet, Bytes* wire);

// A video sink that takes every unit and keeps only counts, so the benchmarks measure the
// depacketiser and the unit allocation, not a queue. The key-frame flag starts set, so nothing
// is held back.
class CountingSink final : public stream::VideoUnitSink {
 public:
  bool key_frame_seen() const override { return true; }
  void set_key_frame_seen() override {}
  void ReplaceSequenceHeader(std::span<const std::uint8_t> header) override {
    sequence_headers_ += header.size();
  }
  void PushUnit(video::MediaFramePtr frame) override {
    ++units_;
    bytes_ += static_cast<std::size_t>(frame->size);
  }
  std::size_t units() const { return units_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t units_ = 0;
  std::size_t bytes_ = 0;  // unit bytes including start codes
  std::size_t sequence_headers_ = 0;
};

}  // namespace quorix::bench
