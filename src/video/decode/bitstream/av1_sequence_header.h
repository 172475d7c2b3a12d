// Recognising and measuring the AV1 sequence header OBU at the start of a temporal unit, so the
// media reception can copy it into the decoder configuration before a decoder opens. Reads only
// inside the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "video/decode/bitstream/av1_obu_types.h"

namespace quorix::video {

// Reads the OBU header at `data` (`count` bytes; a count of 0 reads the header as 0). When the
// OBU is not a sequence header, prints "Error: Not a Sequence Header OBU (Type: %d)\n" to
// standard output, leaves *length untouched and returns false. Otherwise stores the OBU's whole
// length in bytes in *length (header, extension byte, size field and payload; saturated at
// INT32_MAX) and returns true only when that length lies within `count`:
//  - with obu_has_size_field, the length is what the leb128 size field claims (a size field cut
//    off by the end of the input counts as size 0 with 0 size bytes) and may exceed `count`;
//  - without a size field the OBU runs to the end of the buffer, so the length is `count`.
// Callers copy at most min(length, count, their buffer) bytes, and only when this returned true.
bool MeasureAv1SequenceHeader(const std::uint8_t* data, std::int32_t count, std::int32_t* length);

// The reception's use of the measure: copies the sequence header OBU at the start of `data`
// into `slot` (`capacity` bytes, 256 in the session) and stores its length. Returns false, with
// the slot and *length untouched, when the unit does not start with a sequence header, the OBU
// runs past the input or it does not fit the slot.
bool CopyAv1SequenceHeader(const std::uint8_t* data, std::int32_t count, std::uint8_t* slot,
                           std::size_t capacity, std::int32_t* length);

}  // namespace quorix::video
