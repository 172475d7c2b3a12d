/*
 * Builds a PNG in memory from packed RGB rows and writes it to disk. EncodePng prefixes each row
 * with its filter byte, deflates the whole in one call and wraps the parts with PutChunk. An empty
 * vector is its only failure signal; WritePng checks it before opening the file, so a picture that
 * cannot be encoded leaves an existing file untouched.
 */
#include "png_writer.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace quorix::play {

namespace {

// Also bounds the sizes below: the largest raw buffer is (16384 * 3 + 1) * 16384 = 805322752
// bytes, which fits zlib's uLong even where that is 32 bits wide.
constexpr int kMaxSide = 16384;

// PNG stores integers with the highest byte first: 13 becomes 00 00 00 0D.
void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// length, type, data, CRC-32 over type and data
void PutChunk(std::vector<std::uint8_t>& out, const char type[4], const std::uint8_t* data,
              std::size_t size) {
  PutBig32(out, static_cast<std::uint32_t>(size));
  // An offset is kept rather than a pointer because the inserts below may reallocate out. It lies
  // after the length field, which the CRC leaves out.
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  if (size != 0) out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0L, out.data() + type_at, static_cast<uInt>(size + 4));
  PutBig32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(int width, int height, std::span<const std::uint8_t> rgb) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return {};
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  // A longer buffer is accepted and its surplus ignored.
  if (rgb.size() < row * static_cast<std::size_t>(height)) return {};

  // Scanlines, each preceded by its filter type byte.
  std::vector<std::uint8_t> raw;
  // For 640x360 a row is 1920 bytes, so this reserves 1921 * 360 = 691560 bytes, exactly what the
  // loop appends.
  raw.reserve((row + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const std::uint8_t* line = rgb.data() + row * static_cast<std::size_t>(y);
    raw.insert(raw.end(), line, line + row);
  }
  // compress2 reads packed_size as the capacity and overwrites it with the bytes produced. The
  // vector keeps its worst-case length, so the IDAT chunk must take packed_size, not
  // packed.size().
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packed_size);
  if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) !=
      Z_OK) {
    return {};
  }

  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::uint8_t header[13];
  header[0] = static_cast<std::uint8_t>(width >> 24);
  header[1] = static_cast<std::uint8_t>(width >> 16);
  header[2] = static_cast<std::uint8_t>(width >> 8);
  header[3] = static_cast<std::uint8_t>(width);
  header[4] = static_cast<std::uint8_t>(height >> 24);
  header[5] = static_cast<std::uint8_t>(height >> 16);
  header[6] = static_cast<std::uint8_t>(height >> 8);
  header[7] = static_cast<std::uint8_t>(height);
  header[8] = 8;   // bit depth
  header[9] = 2;   // colour type: truecolour
  header[10] = 0;  // deflate
  header[11] = 0;  // adaptive filtering (every row uses filter 0)
  header[12] = 0;  // no interlace
  // The order is fixed by the format: IHDR comes first and IEND, which has no data, last.
  PutChunk(out, "IHDR", header, sizeof header);
  PutChunk(out, "IDAT", packed.data(), packed_size);
  PutChunk(out, "IEND", nullptr, 0);
  return out;
}

bool WritePng(const std::string& path, int width, int height, std::span<const std::uint8_t> rgb,
              std::string* error) {
  const std::vector<std::uint8_t> png = EncodePng(width, height, rgb);
  if (png.empty()) {
    *error = "cannot encode a " + std::to_string(width) + "x" + std::to_string(height) + " picture";
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(png.data(), 1, png.size(), f) == png.size();
  // The file is closed even after a short write, and the result counts because buffered bytes may
  // reach the disk only here.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace quorix::play
