/*
 * Reads 16-bit samples back from a capture file that may still be growing, and measures how much
 * of them is one given tone. The file is opened anew on each call, so an earlier size() can serve
 * as the offset for reading only what came later. CountToneBlocks applies MeasureTone to
 * successive blocks of such samples.
 */
#include "sink_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace quorix::wine {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

std::optional<SinkCapture> SinkCapture::FromEnvironment() {
  const char* path = std::getenv("QUORIX_WINE_SINK_CAPTURE");
  if (path == nullptr || *path == '\0') return std::nullopt;
  return SinkCapture(path);
}

std::uint64_t SinkCapture::size() const {
  std::ifstream in(path_, std::ios::binary | std::ios::ate);
  if (!in) return 0;
  const std::streamoff end = in.tellg();
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

std::vector<std::int16_t> SinkCapture::LeftChannelFrom(std::uint64_t offset,
                                                       std::size_t max_frames) const {
  std::vector<std::int16_t> left;
  // Frames start at multiples of 4 bytes from the file's start; a frame still being written at
  // the end is left for a later call.
  offset -= offset % kSinkFrameBytes;
  const std::uint64_t end = size();
  if (end <= offset) return left;
  const std::uint64_t frames =
      std::min<std::uint64_t>((end - offset) / kSinkFrameBytes, max_frames);
  std::vector<char> bytes(static_cast<std::size_t>(frames) * kSinkFrameBytes);
  std::ifstream in(path_, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The read may come up short, so only whole frames that really arrived are decoded.
  const std::size_t got = static_cast<std::size_t>(in.gcount()) / kSinkFrameBytes;
  left.reserve(got);
  for (std::size_t f = 0; f < got; ++f) {
    // Samples are little-endian; going through uint8_t stops a low byte of 0x80 or more from
    // sign-extending over the high one. Bytes 80 FF give 0xFF80, which is -128.
    const auto lo = static_cast<std::uint8_t>(bytes[f * kSinkFrameBytes]);
    const auto hi = static_cast<std::uint8_t>(bytes[f * kSinkFrameBytes + 1]);
    left.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8))));
  }
  return left;
}

ToneMeasure MeasureTone(const std::int16_t* samples, std::size_t count, double frequency_hz,
                        int rate) {
  ToneMeasure m;
  if (count == 0) return m;
  const double w = 2.0 * kPi * frequency_hz / rate;
  const double coefficient = 2.0 * std::cos(w);
  double s1 = 0, s2 = 0, energy = 0;
  // Goertzel recurrence: one pass keeping two state values yields the power at a single frequency,
  // without a full transform.
  for (std::size_t i = 0; i < count; ++i) {
    const double x = samples[i];
    energy += x * x;
    const double s0 = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;  // |X(f)|^2
  m.rms = std::sqrt(energy / static_cast<double>(count));
  // For A*sin over whole cycles: |X|^2 = (N*A/2)^2 and energy = N*A^2/2, so the ratio is 1.
  m.share = energy > 0 ? 2.0 * power / (static_cast<double>(count) * energy) : 0;
  return m;
}

int CountToneBlocks(const std::vector<std::int16_t>& samples, std::size_t block,
                    double frequency_hz, double min_share, double min_rms) {
  int found = 0;
  // A block of 0 would never advance, so it counts nothing. A short tail is ignored: 1000 samples
  // in blocks of 480 give two blocks.
  for (std::size_t at = 0; block > 0 && at + block <= samples.size(); at += block) {
    const ToneMeasure m = MeasureTone(samples.data() + at, block, frequency_hz);
    // Share does not depend on loudness, so min_rms is what rejects a faint but pure tone.
    if (m.share >= min_share && m.rms >= min_rms) ++found;
  }
  return found;
}

}  // namespace quorix::wine
