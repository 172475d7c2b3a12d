// What reached the PulseAudio null sink of a Wine run: the runner records the sink's monitor as
// raw interleaved s16le stereo at 48 kHz into a file and names it (in Windows form) in
// QUORIX_WINE_SINK_CAPTURE. The file grows in real time while the program runs, so a test notes
// the size before it plays and later looks only at what came after.
//
// Threads: none of its own; reads the file on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorix::wine {

inline constexpr int kSinkRate = 48000;  // frames per second
inline constexpr int kSinkChannels = 2;
inline constexpr std::size_t kSinkFrameBytes = 4;

class SinkCapture {
 public:
  // nullopt when the runner started no sound server for this run.
  static std::optional<SinkCapture> FromEnvironment();

  const std::string& path() const { return path_; }
  // Bytes recorded so far; 0 when the file cannot be opened.
  std::uint64_t size() const;
  // The left channel of the whole frames recorded from byte `offset` on, at most `max_frames`.
  std::vector<std::int16_t> LeftChannelFrom(std::uint64_t offset, std::size_t max_frames) const;

 private:
  explicit SinkCapture(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// One block of a mono signal, described by its level and by the share of its energy that lies at
// a given frequency (Goertzel): 1 for a pure tone whose whole cycles fill the block, near 0 for
// silence, noise or another tone.
struct ToneMeasure {
  double rms = 0;    // sample units (full scale 32768)
  double share = 0;  // 0..1
};
ToneMeasure MeasureTone(const std::int16_t* samples, std::size_t count, double frequency_hz,
                        int rate = kSinkRate);

// Counts the blocks of `block` samples (consecutive, not overlapping) in which `frequency_hz`
// carries at least `min_share` of the energy at an RMS of at least `min_rms`.
int CountToneBlocks(const std::vector<std::int16_t>& samples, std::size_t block,
                    double frequency_hz, double min_share, double min_rms);

}  // namespace quorix::wine
