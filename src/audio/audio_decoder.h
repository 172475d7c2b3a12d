// Opus decoding for the audio pipeline: one libopus decoder at 48 kHz stereo, its output area and
// the waveform level of the last decoded packet.
//
// Thread: not internally synchronised. Used by one owner at a time: a recording's decoder by the
// output's render thread while the output runs; the live decoder under the live queue's lock (by
// the playout thread decoding ahead, or the render thread when nothing was decoded ahead); Open
// and Close by the reception thread while no output runs.
#pragma once

#include <cstdint>
#include <vector>

#include "video/decode/media_clock.h"

struct OpusDecoder;

namespace quorix::audio {

class AudioDecoder {
 public:
  // The largest Opus frame is 120 ms: 5760 samples per channel at 48 kHz.
  static constexpr int kMaxFrameSamples = 5760;
  static constexpr int kChannels = 2;
  static constexpr int kSampleRate = static_cast<int>(video::kAudioClockHz);
  static constexpr int kOutputBytes = kMaxFrameSamples * kChannels * 2;  // 23,040

  AudioDecoder() = default;
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // Creates the libopus decoder (48 kHz, 2 channels). false when libopus refuses; the decoder is
  // then not open. Opening an open decoder reopens it with a fresh state.
  bool Open();
  void Close();
  bool is_open() const { return state_ == 1; }

  // Decodes one Opus packet into the output area. Does nothing unless open. A packet libopus
  // rejects, and an empty packet, yields 0 bytes and leaves the waveform level unchanged (an empty
  // packet would otherwise make libopus conceal a lost frame of the full 120 ms).
  void Decode(const std::uint8_t* data, std::int32_t size);

  // Interleaved little-endian 16-bit PCM of the last Decode, decoded_bytes() long.
  const std::uint8_t* output() const { return reinterpret_cast<const std::uint8_t*>(output_); }
  std::int32_t decoded_bytes() const { return decoded_bytes_; }
  // Level of the last packet that decoded to something; 0 before the first one.
  std::int16_t waveform_level() const { return waveform_level_; }

  // Everything the next Decode depends on: libopus's decoder state (which libopus keeps position
  // independent, so a byte copy of it is a whole copy) and the waveform level carried over.
  struct State {
    std::vector<std::uint8_t> opus;
    std::int16_t waveform_level = 0;
  };
  // Copies the state into `state` (reusing its storage); false when not open.
  bool SaveState(State* state) const;
  // Puts back a state SaveState took from this decoder since it was last opened; ignored when
  // not open or when `state` is of another size.
  void RestoreState(const State& state);

  // The waveform level of `count` interleaved stereo samples: the samples summed in order as
  // 32-bit floats, doubled, divided by `count`, truncated toward zero and cut to the low 16 bits.
  // That is the mean of left plus right, signed. 0 for count <= 0.
  static std::int16_t WaveformLevel(const std::int16_t* samples, std::int32_t count);

 private:
  OpusDecoder* handle_ = nullptr;
  std::int32_t state_ = 0;  // 1 = opened
  std::int32_t channels_ = kChannels;
  std::int32_t sample_rate_ = kSampleRate;
  std::int16_t output_[kMaxFrameSamples * kChannels] = {};
  std::int32_t decoded_bytes_ = 0;
  std::int16_t waveform_level_ = 0;
};

}  // namespace quorix::audio
