// The PCM between the decoder and the output: decoded sound not yet handed to the device, and
// (playback) the recording position just after its last sample.
//
// Units: 48 kHz stereo 16-bit interleaved PCM, 4 bytes per sample frame; positions in 48 kHz
// samples.
//
// Threads: none of its own and no lock. The output's render thread owns it while the output runs;
// the audio playout thread clears it only while the output is stopped (no render thread exists
// then). Everyone else reaches its effects through what the render thread publishes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorix::audio {

class PcmBuffer {
 public:
  // One second of PCM at 48 kHz stereo 16-bit.
  static constexpr std::int32_t kBytes = 192000;

  std::int32_t fill() const { return fill_; }
  bool empty() const { return fill_ == 0; }
  // Playback: 48 kHz position just after the last appended sample.
  std::int64_t end() const { return end_; }
  void set_end(std::int64_t position) { end_ = position; }
  void advance_end(std::int64_t samples) { end_ += samples; }

  // Appends `bytes` of `data`; a piece that does not fit is dropped whole (false).
  bool Append(const std::uint8_t* data, std::int32_t bytes);
  // Appends `bytes` of silence; nothing when it does not fit (false).
  bool AppendSilence(std::int32_t bytes);
  // Copies the first `bytes` (at most fill) into `out` and moves the rest to the front.
  void Take(std::uint8_t* out, std::int32_t bytes);
  // Drops what is buffered; the end position stays.
  void Clear() { fill_ = 0; }
  // Silence everywhere, nothing buffered, end position 0 (the playback reset).
  void Reset();

 private:
  std::array<std::uint8_t, kBytes> pcm_{};
  std::int32_t fill_ = 0;
  std::int64_t end_ = 0;
};

}  // namespace quorix::audio
