// Splits an AV1 low-overhead OBU stream (every OBU with its size field, as encoders write .obu
// files) into OBUs and groups them into temporal units, each opened by a temporal delimiter.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorix::service {

using Bytes = std::vector<std::uint8_t>;

// Whole OBUs, headers and size fields kept. Nothing when an OBU lacks its size field or runs
// past the end of the stream.
std::optional<std::vector<Bytes>> SplitObus(std::span<const std::uint8_t> stream);

std::vector<std::vector<Bytes>> GroupTemporalUnits(std::vector<Bytes> obus);

inline std::uint8_t ObuType(const Bytes& obu) { return obu.empty() ? 0 : (obu[0] >> 3) & 0x0F; }

}  // namespace quorix::service
