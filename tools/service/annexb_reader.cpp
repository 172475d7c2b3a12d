#include "annexb_reader.h"

namespace quorix::service {

std::vector<Bytes> SplitAnnexB(std::span<const std::uint8_t> s) {
  std::vector<Bytes> units;
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t begin = SIZE_MAX;  // start of the current NAL unit
  auto close = [&](std::size_t end) {
    if (begin == SIZE_MAX) return;
    while (end > begin && s[end - 1] == 0) --end;
    if (end > begin) units.emplace_back(s.begin() + begin, s.begin() + end);
  };
  while (i + 2 < n) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      close(i);
      i += 3;
      begin = i;
      continue;
    }
    ++i;
  }
  close(n);
  return units;
}

std::vector<std::vector<Bytes>> GroupAccessUnits(std::vector<Bytes> nal_units) {
  std::vector<std::vector<Bytes>> access_units;
  bool have_slice = false;  // the current access unit already holds a slice
  for (Bytes& nal : nal_units) {
    const std::uint8_t type = nal[0] & 0x1F;
    const bool slice = type >= 1 && type <= 5;
    const bool opens = type == 6 || type == 7 || type == 8 || type == 9;
    // first_mb_in_slice is ue(v): its first bit is 1 exactly when the value is 0.
    const bool first_slice = slice && nal.size() > 1 && (nal[1] & 0x80) != 0;
    if (access_units.empty() || (have_slice && (opens || first_slice))) {
      access_units.emplace_back();
      have_slice = false;
    }
    access_units.back().push_back(std::move(nal));
    have_slice = have_slice || slice;
  }
  return access_units;
}

}  // namespace quorix::service
