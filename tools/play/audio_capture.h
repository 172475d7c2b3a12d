// The sound the player plays, captured as a WAV file. SDL's disk audio driver writes the PCM it
// is given to the file named by SDL_DISKAUDIOFILE, paced in real time like a device; the driver
// reopens (and would truncate) that file every time the library restarts its output, which it
// does after every session. So the file is a FIFO of ours: each reopening simply continues the
// stream, and a reader thread appends whatever arrives to the WAV.
//
// The format is the one the library opens its output with on Linux: 48 kHz, 2 channels, signed
// 16-bit little-endian; SDL converts to it exactly when a driver asks for no changes, and the
// disk driver accepts any format.
//
// Threads: Start, Stop and the accessors on the owner's thread; the reader thread only reads the
// FIFO and writes the WAV. Stop must come after the player is destroyed (its audio device then
// is closed), so that everything played has reached the FIFO.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "wav_writer.h"

namespace quorix::play {

class AudioCapture {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;

  AudioCapture() = default;
  ~AudioCapture();  // stops the reader; the WAV is left incomplete unless Stop ran
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Makes the FIFO `fifo_path` (which must not exist), opens it, creates `wav_path` and starts
  // the reader. false with `error` set on any failure. Set SDL_DISKAUDIOFILE to fifo_path.
  bool Start(const std::string& fifo_path, const std::string& wav_path, std::string* error);
  // Drains what is left, completes the WAV and joins the reader. false when writing failed.
  bool Stop(std::string* error);

  // Sample frames written so far (read on any thread).
  std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

 private:
  void Read();

  std::string fifo_path_;
  int read_fd_ = -1;
  int hold_fd_ = -1;  // our own writer end: the reader never sees end-of-file between openings
  WavWriter wav_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> write_failed_{false};
  std::atomic<std::uint64_t> frames_{0};
};

}  // namespace quorix::play
