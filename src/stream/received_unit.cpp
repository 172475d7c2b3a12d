/*
 * Builds units that own a copy of the bytes, so the source buffer may be reused once the call
 * returns; obu_type and nal_type stay 0.
 */
#include "stream/received_unit.h"

#include <cstring>
#include <new>

namespace quorix::stream {

std::unique_ptr<ReceivedUnit> MakeReceivedUnit(std::int32_t kind, std::span<const std::uint8_t> bytes,
                                               std::uint32_t rtp_timestamp) {
  // Keeps `size` above 0 and within int32_t, so the cast below cannot overflow.
  if (bytes.empty() || bytes.size() > 0x7FFFFFFFu) return nullptr;
  std::unique_ptr<ReceivedUnit> unit(new (std::nothrow) ReceivedUnit);
  if (!unit) return nullptr;
  unit->data.reset(new (std::nothrow) std::uint8_t[bytes.size()]);
  // The unique_ptr frees the half-built unit on this return.
  if (!unit->data) return nullptr;
  std::memcpy(unit->data.get(), bytes.data(), bytes.size());
  unit->kind = kind;
  unit->size = static_cast<std::int32_t>(bytes.size());
  unit->rtp_timestamp = rtp_timestamp;
  return unit;
}

}  // namespace quorix::stream
