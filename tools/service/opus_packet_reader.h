// Opus packets for the service's audio: from an Ogg Opus file (as ffmpeg writes one; a small Ogg
// page reader, the two header packets skipped) or from our own packet file: the magic "QXOPUS1\n"
// followed by packets, each a 16-bit big-endian length and that many bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorix::service {

using Bytes = std::vector<std::uint8_t>;

inline constexpr char kOpusPacketFileMagic[] = "QXOPUS1\n";

struct OpusPacket {
  Bytes bytes;
  std::uint32_t samples = 0;  // 48 kHz samples the packet lasts (from its TOC byte)
};

// Nothing when the file is neither form, is cut short, or holds a packet libopus cannot size.
std::optional<std::vector<OpusPacket>> ReadOpusPackets(std::span<const std::uint8_t> file);

// Our packet file from packets (the inverse of the second form above).
Bytes WriteOpusPacketFile(const std::vector<Bytes>& packets);

}  // namespace quorix::service
