/*
 * Reads Opus packets from Ogg or from the length-prefixed packet file, chosen by the first bytes,
 * and writes the latter. Both readers pass their packets through AddPacket, where libopus works
 * out the duration; one refused packet fails the whole file.
 */
#include "opus_packet_reader.h"

#include <cstring>

#include <opus/opus.h>

namespace quorix::service {
namespace {

constexpr std::size_t kMagicBytes = sizeof(kOpusPacketFileMagic) - 1;

bool AddPacket(Bytes bytes, std::vector<OpusPacket>* out) {
  const int samples =
      opus_packet_get_nb_samples(bytes.data(), static_cast<opus_int32>(bytes.size()), 48000);
  if (samples <= 0) return false;
  out->push_back({std::move(bytes), static_cast<std::uint32_t>(samples)});
  return true;
}

std::optional<std::vector<Bytes>> ReadOggPackets(std::span<const std::uint8_t> f) {
  std::vector<Bytes> packets;
  Bytes partial;
  std::size_t i = 0;
  while (i < f.size()) {
    if (f.size() - i < 27 || std::memcmp(f.data() + i, "OggS", 4) != 0) return std::nullopt;
    const std::size_t segments = f[i + 26];
    if (f.size() - i < 27 + segments) return std::nullopt;
    const std::uint8_t* lacing = f.data() + i + 27;
    std::size_t body = i + 27 + segments;
    for (std::size_t k = 0; k < segments; ++k) {
      if (f.size() - body < lacing[k]) return std::nullopt;
      partial.insert(partial.end(), f.begin() + body, f.begin() + body + lacing[k]);
      body += lacing[k];
      // A lacing value of 255 means the packet goes on in the next segment, even across pages: 255
      // then 45 make one packet of 300 bytes. The clear() makes partial reusable after the move.
      if (lacing[k] < 255) packets.push_back(std::move(partial)), partial.clear();
    }
    i = body;
  }
  // The identification and comment headers are not audio.
  if (packets.size() < 2 || packets[0].size() < 8 ||
      std::memcmp(packets[0].data(), "OpusHead", 8) != 0) {
    return std::nullopt;
  }
  packets.erase(packets.begin(), packets.begin() + 2);
  return packets;
}

}  // namespace

std::optional<std::vector<OpusPacket>> ReadOpusPackets(std::span<const std::uint8_t> f) {
  std::vector<OpusPacket> out;
  if (f.size() >= 4 && std::memcmp(f.data(), "OggS", 4) == 0) {
    auto packets = ReadOggPackets(f);
    if (!packets) return std::nullopt;
    for (Bytes& p : *packets) {
      // An empty Ogg packet is skipped, whereas a zero length in the packet file below is an
      // error.
      if (p.empty()) continue;
      if (!AddPacket(std::move(p), &out)) return std::nullopt;
    }
    return out;
  }
  if (f.size() < kMagicBytes || std::memcmp(f.data(), kOpusPacketFileMagic, kMagicBytes) != 0) {
    return std::nullopt;
  }
  std::size_t i = kMagicBytes;
  while (i < f.size()) {
    if (f.size() - i < 2) return std::nullopt;
    // Big-endian length: bytes 0x01 0x2C give 300.
    const std::size_t n = (static_cast<std::size_t>(f[i]) << 8) | f[i + 1];
    i += 2;
    if (n == 0 || f.size() - i < n) return std::nullopt;
    if (!AddPacket(Bytes(f.begin() + i, f.begin() + i + n), &out)) return std::nullopt;
    i += n;
  }
  return out;
}

Bytes WriteOpusPacketFile(const std::vector<Bytes>& packets) {
  Bytes out(kOpusPacketFileMagic, kOpusPacketFileMagic + kMagicBytes);
  for (const Bytes& p : packets) {
    // Packets that the 16-bit length cannot express, and empty ones, which the reader would
    // refuse, are dropped silently.
    if (p.empty() || p.size() > 0xFFFF) continue;
    out.push_back(static_cast<std::uint8_t>(p.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(p.size()));
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

}  // namespace quorix::service
