// H.264 parameter sets written field by field, for the tests that feed in-band SPS and PPS units:
// an SPS whose id and picture width are visible and a PPS whose id, SPS id and one offset are;
// every other field is fixed. Annex B units: a start code of `start_code` bytes (3 or 4), the
// NAL header, the RBSP.
#pragma once

#include <cstdint>
#include <vector>

#include "bit_writer.h"

namespace quorix::video::testing {

inline std::vector<std::uint8_t> AnnexBUnit(std::uint8_t header,
                                            const std::vector<std::uint8_t>& rbsp,
                                            int start_code = 4) {
  std::vector<std::uint8_t> unit(static_cast<std::size_t>(start_code - 1), 0);
  unit.push_back(1);
  unit.push_back(header);
  unit.insert(unit.end(), rbsp.begin(), rbsp.end());
  return unit;
}

// Baseline profile, level 3.0, picture order count type 2, `width_in_mbs` macroblocks wide and
// 23 high, frames only.
inline std::vector<std::uint8_t> SyntheticSps(std::uint32_t id, std::uint32_t width_in_mbs,
                                              int start_code = 4) {
  BitWriter w;
  w.U(8, 66)
      .U(8, 0xC0)
      .U(8, 30)
      .Ue(id)
      .Ue(0)
      .Ue(0)
      .Ue(2)
      .Ue(1)
      .U(1, 0)
      .Ue(width_in_mbs - 1)
      .Ue(22)
      .U(1, 1)
      .U(1, 1)
      .U(1, 0)
      .U(1, 0)
      .U(1, 1);
  return AnnexBUnit(0x67, w.Bytes(), start_code);
}

// CAVLC, one slice group, `tail` as its second chroma QP offset (a change of content that keeps
// the ids).
inline std::vector<std::uint8_t> SyntheticPps(std::uint32_t id, std::uint32_t sps_id,
                                              std::uint32_t tail = 0) {
  BitWriter w;
  w.Ue(id)
      .Ue(sps_id)
      .U(1, 0)
      .U(1, 0)
      .Ue(0)
      .Ue(0)
      .Ue(0)
      .U(1, 0)
      .U(2, 0)
      .Se(0)
      .Se(0)
      .Se(static_cast<std::int64_t>(tail))
      .U(1, 1)
      .U(1, 0)
      .U(1, 0)
      .U(1, 1);
  return AnnexBUnit(0x68, w.Bytes());
}

}  // namespace quorix::video::testing
