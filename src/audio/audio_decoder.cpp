/*
 * Turns Opus packets into PCM held in one member buffer that the next Decode overwrites. Open must
 * succeed before Decode, SaveState or RestoreState has an effect. Saving the state, decoding, then
 * restoring it rewinds the libopus decoder and the level, but not the PCM or its byte count.
 */
#include "audio/audio_decoder.h"

#include <opus.h>

#include <cstring>

namespace quorix::audio {

AudioDecoder::~AudioDecoder() { Close(); }

bool AudioDecoder::Open() {
  Close();
  state_ = 1;
  channels_ = kChannels;
  sample_rate_ = kSampleRate;
  int error = OPUS_OK;
  handle_ = opus_decoder_create(sample_rate_, channels_, &error);
  if (error != OPUS_OK || handle_ == nullptr) {
    if (handle_ != nullptr) opus_decoder_destroy(handle_);
    handle_ = nullptr;
    state_ = 0;
    return false;
  }
  return true;
}

void AudioDecoder::Close() {
  if (handle_ != nullptr) opus_decoder_destroy(handle_);
  handle_ = nullptr;
  state_ = 0;
}

void AudioDecoder::Decode(const std::uint8_t* data, std::int32_t size) {
  if (state_ != 1 || handle_ == nullptr) return;
  // Clears the whole area, so a short packet leaves no samples of a longer one behind it.
  std::memset(output_, 0, sizeof(output_));
  decoded_bytes_ = 0;
  if (data == nullptr || size <= 0) return;
  const int samples = opus_decode(handle_, data, size, output_, kMaxFrameSamples, 0);
  if (samples <= 0) return;
  // `samples` is per channel: a 20 ms packet gives 960, hence 3840 bytes and 1920 interleaved
  // values.
  decoded_bytes_ = 4 * samples;
  waveform_level_ = WaveformLevel(output_, 2 * samples);
}

bool AudioDecoder::SaveState(State* state) const {
  if (state_ != 1 || handle_ == nullptr || state == nullptr) return false;
  const int size = opus_decoder_get_size(channels_);
  if (size <= 0) return false;
  state->opus.resize(static_cast<std::size_t>(size));
  std::memcpy(state->opus.data(), handle_, state->opus.size());
  state->waveform_level = waveform_level_;
  return true;
}

void AudioDecoder::RestoreState(const State& state) {
  if (state_ != 1 || handle_ == nullptr) return;
  const int size = opus_decoder_get_size(channels_);
  // A size mismatch, such as a State never filled, must stop here: the copy would overrun or only
  // partly overwrite libopus's block.
  if (size <= 0 || state.opus.size() != static_cast<std::size_t>(size)) return;
  std::memcpy(handle_, state.opus.data(), state.opus.size());
  waveform_level_ = state.waveform_level;
}

std::int16_t AudioDecoder::WaveformLevel(const std::int16_t* samples, std::int32_t count) {
  if (samples == nullptr || count <= 0) return 0;
  float sum = 0.0f;
  for (std::int32_t i = 0; i < count; ++i) sum += static_cast<float>(samples[i]);
  // `count` covers both channels, hence the doubling: left 100 and right 50 give 150 * 2 / 2 =
  // 150.
  const float mean = (sum * 2.0f) / static_cast<float>(count);
  // |mean| <= 65536, so the conversion to 32 bits is always defined; the cut to 16 bits wraps
  // (-65536 becomes 0), which is the level's defined form.
  const auto whole = static_cast<std::int32_t>(mean);
  // Left and right both at 20000 give 40000, which wraps to -25536.
  return static_cast<std::int16_t>(
      static_cast<std::uint16_t>(static_cast<std::uint32_t>(whole) & 0xFFFFu));
}

}  // namespace quorix::audio
