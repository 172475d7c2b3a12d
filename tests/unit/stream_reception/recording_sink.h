// Sinks that keep what the depacketisers hand on, for the reception tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "stream/unit_sink.h"

namespace quorix::stream::testing {

// Copies what a depacketiser pushes into plain vectors, so that a test can compare bytes,
// timestamps and types once the run is over. Both sinks go through ToUnit, which flattens a media
// frame into a Unit. The video sink also tells its caller whether a key frame has been seen, and
// that flag stays set for the life of the sink.
struct Unit {
  std::vector<std::uint8_t> bytes;
  std::uint32_t rtp_timestamp = 0;
  std::uint8_t nal_type = 0;
  std::uint8_t obu_type = 0;
  std::int32_t kind = 0;
};

inline Unit ToUnit(const video::MediaFrame& unit) {
  Unit out;
  // The bytes are copied, so the record does not depend on the frame's buffer once PushUnit lets
  // go of its pointer.
  out.bytes.assign(unit.data.get(), unit.data.get() + unit.size);
  out.rtp_timestamp = unit.rtp_timestamp;
  out.nal_type = unit.nal_type;
  out.obu_type = unit.obu_type;
  out.kind = unit.kind;
  return out;
}

class RecordingVideoSink : public VideoUnitSink {
 public:
  bool key_frame_seen() const override { return key_frame_seen_; }
  void set_key_frame_seen() override { key_frame_seen_ = true; }
  void ReplaceSequenceHeader(std::span<const std::uint8_t> header) override {
    sequence_headers.emplace_back(header.begin(), header.end());
    units_at_header.push_back(units.size());
  }
  void PushUnit(video::MediaFramePtr unit) override { units.push_back(ToUnit(*unit)); }

  bool key_frame_seen_ = false;
  std::vector<Unit> units;
  std::vector<std::vector<std::uint8_t>> sequence_headers;
  std::vector<std::size_t> units_at_header;  // how many units had arrived when each header came
};

class RecordingAudioSink : public AudioUnitSink {
 public:
  void PushUnit(video::MediaFramePtr unit) override { units.push_back(ToUnit(*unit)); }
  std::vector<Unit> units;
};

}  // namespace quorix::stream::testing
