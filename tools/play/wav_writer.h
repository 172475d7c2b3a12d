// A streaming WAV (RIFF, PCM) writer: the header is written first with zero sizes and completed
// by Finish, so a long capture never sits in memory.
//
// Threads: one owner thread calls every member.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace quorix::play {

class WavWriter {
 public:
  WavWriter() = default;
  ~WavWriter();  // closes without completing the header when Finish was not called
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates the file for signed 16-bit little-endian PCM. false with `error` set on failure.
  bool Open(const std::string& path, int sample_rate, int channels, std::string* error);
  // Appends interleaved sample bytes. A RIFF file holds at most 4 GiB: bytes beyond that are
  // refused (false) rather than written into a header that cannot count them.
  bool Append(const void* bytes, std::size_t size);
  // Writes the final sizes and closes. false when a write or the close failed.
  bool Finish();

  std::uint64_t data_bytes() const { return data_bytes_; }

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t data_bytes_ = 0;
  bool failed_ = false;
};

}  // namespace quorix::play
