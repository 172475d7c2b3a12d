// Splits an H.264 Annex B byte stream (3- or 4-byte start codes) into NAL units and groups them
// into access units, so the service can give every access unit one RTP timestamp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorix::service {

using Bytes = std::vector<std::uint8_t>;

// NAL units without their start codes; trailing zero bytes (trailing_zero_8bits) are removed.
// Bytes before the first start code are ignored.
std::vector<Bytes> SplitAnnexB(std::span<const std::uint8_t> stream);

// Groups NAL units into access units: parameter sets, SEI and delimiters open a new access unit
// when they follow a slice, and so does a slice whose first_mb_in_slice is 0.
std::vector<std::vector<Bytes>> GroupAccessUnits(std::vector<Bytes> nal_units);

}  // namespace quorix::service
