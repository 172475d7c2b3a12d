#include "rtp_packetizer.h"

#include <algorithm>

namespace quorix::service {
namespace {

std::size_t Clamp(std::size_t max_payload) {
  return std::clamp<std::size_t>(max_payload, 3, kMaxRtpPayloadBytes);
}

std::size_t Leb128Bytes(std::uint64_t value) {
  std::size_t n = 1;
  while (value >>= 7) ++n;
  return n;
}

}  // namespace

void AppendLeb128(std::uint64_t value, Bytes* out) {
  do {
    std::uint8_t b = value & 0x7F;
    value >>= 7;
    if (value) b |= 0x80;
    out->push_back(b);
  } while (value);
}

std::vector<Bytes> PacketizeH264(const Bytes& nal, std::size_t max_payload) {
  max_payload = Clamp(max_payload);
  std::vector<Bytes> out;
  if (nal.empty()) return out;
  if (nal.size() <= max_payload) {
    out.push_back(nal);
    return out;
  }
  // FU-A: the indicator keeps F and NRI, the FU header carries the original type. The unit is
  // longer than one payload, so there are always at least two fragments.
  const std::uint8_t indicator = static_cast<std::uint8_t>((nal[0] & 0xE0) | 28);
  const std::uint8_t type = nal[0] & 0x1F;
  const std::size_t chunk = max_payload - 2;
  for (std::size_t at = 1; at < nal.size(); at += chunk) {
    const std::size_t n = std::min(chunk, nal.size() - at);
    const bool start = at == 1;
    const bool end = at + n == nal.size();
    Bytes p{indicator, static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
    p.insert(p.end(), nal.begin() + at, nal.begin() + at + n);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<Bytes> PacketizeAv1(const Bytes& obu, std::size_t max_payload) {
  max_payload = Clamp(max_payload);
  std::vector<Bytes> out;
  if (obu.empty()) return out;
  const bool sequence_header = ((obu[0] >> 3) & 0x0F) == 1;
  std::size_t at = 0;
  while (at < obu.size()) {
    const std::size_t left = obu.size() - at;
    // Room for the element after the aggregation header and its own length field.
    std::size_t n = std::min(left, max_payload - 1 - Leb128Bytes(std::min(left, max_payload)));
    if (n == 0) n = 1;
    const bool z = at != 0;
    const bool y = at + n < obu.size();
    Bytes p{static_cast<std::uint8_t>((z ? 0x80 : 0) | (y ? 0x40 : 0) | (1 << 4) |
                                      ((sequence_header && !z) ? 0x08 : 0))};
    AppendLeb128(n, &p);
    p.insert(p.end(), obu.begin() + at, obu.begin() + at + n);
    out.push_back(std::move(p));
    at += n;
  }
  return out;
}

}  // namespace quorix::service
