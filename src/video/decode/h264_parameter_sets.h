// The H.264 parameter sets a decoder has been given, by id, so that an in-band SPS or PPS can be
// told apart: a repeat of what the decoder holds stays out of it, while a new id or changed
// content (a new picture size, or an encoder that numbers each key frame's sets afresh) has to
// reach it before the next slice that may refer to it.
//
// Units are as the reception hands them on: 00 00 00 01 (or 00 00 01) + the NAL unit. Content is
// compared without trailing zero bytes (trailing_zero_8bits may differ between repeats).
//
// Threads: plain values, one thread at a time: the pipeline's start routine seeds it on the
// network thread before the presentation thread starts; from then on only that thread uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorix::video {

class H264ParameterSets {
 public:
  // What an offered unit was, against what is held.
  enum class Arrival {
    kRepeat,      // same id, same content: the decoder has it
    kNew,         // an id not held before (or whose SPS changed since it was held)
    kChanged,     // an id held with other content
    kUnreadable,  // not an SPS or PPS, or its id cannot be read or lies out of range
  };

  static constexpr std::uint32_t kMaxSpsId = 31;
  static constexpr std::uint32_t kMaxPpsId = 255;

  // Forgets everything held and pending.
  void Clear();

  // Records `unit` (start code + NAL unit of type 7 or 8, `size` bytes) and says what it was. A
  // kNew or kChanged unit is stored and, unless `pending` is false (the decoder is opened with
  // it), queued for the decoder. A changed SPS makes every PPS held for its id count as new
  // again, so the PPS that follows it reaches the decoder even when its bytes repeat.
  Arrival Offer(const std::uint8_t* unit, std::size_t size, bool pending = true);

  // Units that arrived new or changed since the last TakePending, in arrival order, each as
  // 00 00 00 01 + the NAL unit whatever start code it came with.
  bool HasPending() const { return !pending_.empty(); }
  std::vector<std::vector<std::uint8_t>> TakePending();

  // The SPS and PPS that arrived last (00 00 00 01 + NAL unit), for a decoder opened afresh;
  // empty before any.
  const std::vector<std::uint8_t>& newest_sps() const { return newest_sps_; }
  const std::vector<std::uint8_t>& newest_pps() const { return newest_pps_; }

 private:
  struct Held {
    std::vector<std::uint8_t> nal;  // NAL unit without start code and trailing zero bytes
    std::uint32_t sps_id = 0;       // PPS: the SPS it refers to
  };

  std::array<Held, kMaxSpsId + 1> sps_{};
  std::array<Held, kMaxPpsId + 1> pps_{};
  std::vector<std::vector<std::uint8_t>> pending_;
  std::vector<std::uint8_t> newest_sps_, newest_pps_;
};

}  // namespace quorix::video
