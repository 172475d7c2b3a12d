// A minimal PNG encoder: 8-bit RGB, no interlace, every row with filter 0 (none), one IDAT chunk
// compressed by zlib. Enough for snapshots that other tools (ffmpeg, viewers) read back exactly.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorix::play {

// `rgb` holds height rows of width * 3 bytes (R, G, B), top row first, no padding. The encoded
// file, or empty when the size is out of range (1..16384 per side) or `rgb` is too short.
std::vector<std::uint8_t> EncodePng(int width, int height, std::span<const std::uint8_t> rgb);

// EncodePng and write the file; false with `error` set when encoding or writing failed.
bool WritePng(const std::string& path, int width, int height, std::span<const std::uint8_t> rgb,
              std::string* error);

}  // namespace quorix::play
