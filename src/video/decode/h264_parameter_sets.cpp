#include "video/decode/h264_parameter_sets.h"

#include <algorithm>

#include "video/decode/bitstream/bit_reader.h"
#include "video/decode/bitstream/h264_nal_types.h"
#include "video/decode/bitstream/sps_reader.h"

namespace quorix::video {

namespace {

// The ids sit within the first few payload bytes; this many escaped bytes always cover them.
constexpr std::size_t kIdBytes = 16;

// ue(v) that must lie wholly inside the buffer (the shared reader gives 0 for a cut-off code,
// which here would pass for id 0).
bool ReadUeWithin(BitReader& reader, std::uint32_t* value) {
  const std::int32_t end = static_cast<std::int32_t>(reader.size) * 8;
  int zeros = 0;
  for (;;) {
    if (BitReaderExhausted(reader)) return false;
    if (ReadBit(reader) != 0) break;
    if (++zeros > 31) return false;
  }
  if (end - reader.position < zeros) return false;
  *value = ((1u << zeros) - 1u) + ReadBits(reader, zeros);
  return true;
}

}  // namespace

void H264ParameterSets::Clear() {
  for (Held& held : sps_) held = Held{};
  for (Held& held : pps_) held = Held{};
  pending_.clear();
  newest_sps_.clear();
  newest_pps_.clear();
}

H264ParameterSets::Arrival H264ParameterSets::Offer(const std::uint8_t* unit, std::size_t size,
                                                    bool pending) {
  if (unit == nullptr) return Arrival::kUnreadable;
  std::size_t begin = 0;
  if (size >= 4 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1) {
    begin = 4;
  } else if (size >= 3 && unit[0] == 0 && unit[1] == 0 && unit[2] == 1) {
    begin = 3;
  }
  std::size_t end = size;
  while (end > begin && unit[end - 1] == 0) --end;
  if (end - begin < 2) return Arrival::kUnreadable;
  const std::uint8_t type = H264NalType(unit[begin]);
  if (type != kH264NalSps && type != kH264NalPps) return Arrival::kUnreadable;

  std::uint8_t rbsp[kIdBytes];
  const std::size_t length =
      RemoveEmulationPrevention(unit + begin + 1, end - begin - 1, rbsp, sizeof rbsp);
  BitReader reader{rbsp, static_cast<std::uint16_t>(length), 0};
  std::uint32_t id = 0, sps_id = 0;
  Held* slot = nullptr;
  if (type == kH264NalSps) {
    ReadBits(reader, 24);  // profile_idc, constraint flags, level_idc
    if (!ReadUeWithin(reader, &id) || id > kMaxSpsId) return Arrival::kUnreadable;
    slot = &sps_[id];
  } else {
    if (!ReadUeWithin(reader, &id) || id > kMaxPpsId) return Arrival::kUnreadable;
    if (!ReadUeWithin(reader, &sps_id) || sps_id > kMaxSpsId) return Arrival::kUnreadable;
    slot = &pps_[id];
  }

  const std::uint8_t* nal = unit + begin;
  const std::size_t nal_size = end - begin;
  Arrival arrival = Arrival::kNew;
  if (!slot->nal.empty()) {
    const bool same = slot->nal.size() == nal_size &&
                      std::equal(nal, nal + nal_size, slot->nal.begin()) &&
                      (type == kH264NalSps || slot->sps_id == sps_id);
    if (same) return Arrival::kRepeat;
    arrival = Arrival::kChanged;
  }
  slot->nal.assign(nal, nal + nal_size);
  slot->sps_id = sps_id;
  if (type == kH264NalSps && arrival == Arrival::kChanged) {
    // The picture parameter sets of this SPS are to be read against the new one: the decoder
    // gets them again even where their bytes repeat.
    for (Held& held : pps_) {
      if (!held.nal.empty() && held.sps_id == id) held = Held{};
    }
  }
  // Decoders rely on the 4-byte start code, whichever form the unit came in.
  std::vector<std::uint8_t>& newest = type == kH264NalSps ? newest_sps_ : newest_pps_;
  newest = {0, 0, 0, 1};
  newest.insert(newest.end(), nal, nal + nal_size);
  if (pending) pending_.push_back(newest);
  return arrival;
}

std::vector<std::vector<std::uint8_t>> H264ParameterSets::TakePending() {
  std::vector<std::vector<std::uint8_t>> taken;
  taken.swap(pending_);
  return taken;
}

}  // namespace quorix::video
