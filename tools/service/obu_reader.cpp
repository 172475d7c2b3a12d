/*
 * Cuts an AV1 stream into OBUs by their size fields, then gathers these into temporal units; a
 * malformed stream yields no OBUs at all.
 */
#include "obu_reader.h"

namespace quorix::service {

std::optional<std::vector<Bytes>> SplitObus(std::span<const std::uint8_t> s) {
  std::vector<Bytes> obus;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::uint8_t header = s[i];
    if ((header & 0x02) == 0) return std::nullopt;  // no size field
    std::size_t p = i + 1 + ((header & 0x04) ? 1 : 0);
    std::uint64_t size = 0;
    int shift = 0;
    while (true) {
      // Nine size bytes at most, which keeps the shift below 64.
      if (p >= s.size() || shift > 56) return std::nullopt;
      const std::uint8_t b = s[p++];
      size |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      shift += 7;
      if ((b & 0x80) == 0) break;
    }
    if (size > s.size() - p) return std::nullopt;
    const std::size_t end = p + static_cast<std::size_t>(size);
    obus.emplace_back(s.begin() + i, s.begin() + end);
    i = end;
  }
  return obus;
}

std::vector<std::vector<Bytes>> GroupTemporalUnits(std::vector<Bytes> obus) {
  constexpr std::uint8_t kTemporalDelimiter = 2;
  std::vector<std::vector<Bytes>> units;
  for (Bytes& obu : obus) {
    // OBUs ahead of the first delimiter still get a unit of their own.
    if (units.empty() || ObuType(obu) == kTemporalDelimiter) units.emplace_back();
    units.back().push_back(std::move(obu));
  }
  return units;
}

}  // namespace quorix::service
