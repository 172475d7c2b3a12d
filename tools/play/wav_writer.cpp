/*
 * Writes a 44-byte PCM header with a data size of zero, streams sample bytes behind it while
 * counting them, then seeks back to offsets 4 and 40 to fill in the real sizes. Append and Finish
 * return false until Open has created the file, and again once Finish has closed it. A short write
 * sets a flag that refuses later appends and makes Finish close the file without touching the
 * sizes.
 */
#include "wav_writer.h"

#include <cerrno>
#include <cstring>

namespace quorix::play {

namespace {

// RIFF sizes are 32-bit; the data chunk must leave room for the 36 header bytes after "RIFF".
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;

void Le16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// The low half goes first, so 0x12345678 is stored as 78 56 34 12 whatever the host's byte order.
void Le32(std::uint8_t* p, std::uint32_t v) {
  Le16(p, v & 0xFFFF);
  Le16(p + 2, v >> 16);
}

}  // namespace

WavWriter::~WavWriter() {
  if (file_ != nullptr) std::fclose(file_);
}

bool WavWriter::Open(const std::string& path, int sample_rate, int channels, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  std::uint8_t h[44] = {};
  std::memcpy(h, "RIFF", 4);
  Le32(h + 4, 36);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  Le32(h + 16, 16);  // fmt chunk size
  Le16(h + 20, 1);   // PCM
  Le16(h + 22, static_cast<std::uint32_t>(channels));
  Le32(h + 24, static_cast<std::uint32_t>(sample_rate));
  // For 48000 Hz stereo this is 48000 * 2 * 2 = 192000, and the block align below is 4.
  Le32(h + 28, static_cast<std::uint32_t>(sample_rate * channels * 2));  // bytes per second
  Le16(h + 32, static_cast<std::uint32_t>(channels * 2));                // block align
  Le16(h + 34, 16);                                                      // bits per sample
  std::memcpy(h + 36, "data", 4);
  Le32(h + 40, 0);
  if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

bool WavWriter::Append(const void* bytes, std::size_t size) {
  if (file_ == nullptr || failed_) return false;
  // Refused before anything is written, so the failure flag stays clear and Finish can still
  // complete the file.
  if (data_bytes_ + size > kMaxDataBytes) return false;
  if (std::fwrite(bytes, 1, size, file_) != size) {
    failed_ = true;
    return false;
  }
  data_bytes_ += size;
  return true;
}

bool WavWriter::Finish() {
  if (file_ == nullptr) return false;
  std::uint8_t sizes[4];
  bool ok = !failed_;
  Le32(sizes, static_cast<std::uint32_t>(36 + data_bytes_));
  ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(sizes, 1, 4, file_) == 4;
  Le32(sizes, static_cast<std::uint32_t>(data_bytes_));
  ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(sizes, 1, 4, file_) == 4;
  // fclose stands first so that the file is closed even when ok is already false; its result
  // counts because buffered bytes may reach the disk only here.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok;
}

}  // namespace quorix::play
