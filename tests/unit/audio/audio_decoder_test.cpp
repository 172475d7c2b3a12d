/*
 * Checks the Opus decoder wrapper against a reference decode, and the per-packet waveform level
 * against values worked out by hand. The static level function is tested alone first, so the
 * decoder tests can use it to compute the level they expect from the reference PCM. A decoder has
 * to be opened before it decodes. Each Decode call replaces the byte count and the output buffer,
 * while the level survives a packet that yields no PCM.
 */
#include "audio/audio_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "opus_test_media.h"

namespace quorix::audio {
namespace {

using testing::EncodeTone;
using testing::Packet;
using testing::Pcm;
using testing::ReferenceDecodeEach;

struct LevelCase {
  // Becomes the suffix of the generated test name, so it must be unique within the suite and hold
  // just letters, digits and underscores.
  const char* name;
  std::int16_t left;
  std::int16_t right;
  int frames;
  // The channels are added, not averaged: 7 and 8 give 15. A sum beyond 16 bits wraps: 32767 +
  // 32767 = 65534, whose low 16 bits read as -2.
  std::int16_t expected;
};

class WaveformLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(WaveformLevelTest, is_the_mean_of_left_plus_right_cut_to_sixteen_bits) {
  const LevelCase& c = GetParam();
  std::vector<std::int16_t> samples;
  for (int i = 0; i < c.frames; ++i) {
    samples.push_back(c.left);
    samples.push_back(c.right);
  }
  // The count covers both channels, so 960 frames are passed as 1920 samples.
  EXPECT_EQ(AudioDecoder::WaveformLevel(samples.data(), static_cast<int>(samples.size())),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, WaveformLevelTest,
    ::testing::Values(LevelCase{"all_1000", 1000, 1000, 960, 2000},
                      // -65536 does not fit 16 bits; its low 16 bits are 0.
                      LevelCase{"all_minimum", -32768, -32768, 960, 0},
                      LevelCase{"all_maximum_wraps_negative", 32767, 32767, 100, -2},
                      LevelCase{"opposite_channels_cancel", 1000, -1000, 960, 0},
                      LevelCase{"sign_is_kept", -300, -100, 960, -400},
                      LevelCase{"truncates_toward_zero", 1, 0, 960, 1},
                      LevelCase{"one_frame", 7, 8, 1, 15},
                      LevelCase{"longest_frame", 12000, 4000, 5760, 16000}),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return info.param.name; });

// Either a zero count or a null pointer is enough for level 0; the null case passes a count of 2
// to show that the pointer is checked too.
TEST(WaveformLevel, of_nothing_is_zero) {
  const std::int16_t samples[2] = {5, 5};
  EXPECT_EQ(AudioDecoder::WaveformLevel(samples, 0), 0);
  EXPECT_EQ(AudioDecoder::WaveformLevel(nullptr, 2), 0);
}

TEST(AudioDecoder, decodes_like_libopus_and_measures_each_packet) {
  const std::vector<Packet> packets = EncodeTone(50, 440.0, 12000.0, 0.25);
  const std::vector<Pcm> reference = ReferenceDecodeEach(packets);
  // One decoder takes the whole sequence because Opus carries state from packet to packet; a fresh
  // one per packet would give different PCM.
  AudioDecoder decoder;
  ASSERT_TRUE(decoder.Open());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    decoder.Decode(packets[i].data(), static_cast<std::int32_t>(packets[i].size()));
    // The size is asserted first so that the comparison below covers exactly the bytes that were
    // decoded.
    ASSERT_EQ(decoder.decoded_bytes(), static_cast<std::int32_t>(reference[i].size())) << i;
    ASSERT_EQ(std::memcmp(decoder.output(), reference[i].data(), reference[i].size()), 0) << i;
    const auto* samples = reinterpret_cast<const std::int16_t*>(reference[i].data());
    // Halving turns bytes into 16-bit samples: a 20 ms stereo packet of 3840 bytes holds 1920.
    EXPECT_EQ(decoder.waveform_level(),
              AudioDecoder::WaveformLevel(samples, static_cast<int>(reference[i].size() / 2)))
        << i;
  }
}

TEST(AudioDecoder, level_of_a_low_tone_swings_with_the_signal) {
  // 20 ms packets of a 20 Hz tone cover less than half a period each, so their means are large
  // and change sign from packet to packet; a peak or RMS measure would never go negative.
  const std::vector<Packet> packets = EncodeTone(10, 20.0, 20000.0, 1.0);
  AudioDecoder decoder;
  ASSERT_TRUE(decoder.Open());
  // Starting both extremes at 0 means that `lowest` can drop only through a negative level.
  std::int16_t lowest = 0;
  std::int16_t highest = 0;
  for (const Packet& packet : packets) {
    decoder.Decode(packet.data(), static_cast<std::int32_t>(packet.size()));
    lowest = std::min(lowest, decoder.waveform_level());
    highest = std::max(highest, decoder.waveform_level());
  }
  EXPECT_GT(highest, 5000);
  EXPECT_LT(lowest, -5000);
}

struct BadPacketCase {
  const char* name;
  Packet bytes;
  // Replaces the data pointer with null but keeps the size of `bytes`, so the null case claims two
  // bytes.
  bool null_data;
};

class AudioDecoderBadPacketTest : public ::testing::TestWithParam<BadPacketCase> {};

TEST_P(AudioDecoderBadPacketTest, yields_no_pcm_and_keeps_the_previous_level) {
  const BadPacketCase& c = GetParam();
  const std::vector<Packet> packets = EncodeTone(3, 300.0, 15000.0, 1.0);
  AudioDecoder decoder;
  ASSERT_TRUE(decoder.Open());
  for (const Packet& packet : packets) {
    decoder.Decode(packet.data(), static_cast<std::int32_t>(packet.size()));
  }
  const std::int16_t level = decoder.waveform_level();
  // Proves there was PCM beforehand, so the zero count and silent buffer below result from the bad
  // packet.
  ASSERT_GT(decoder.decoded_bytes(), 0);
  decoder.Decode(c.null_data ? nullptr : c.bytes.data(), static_cast<std::int32_t>(c.bytes.size()));
  EXPECT_EQ(decoder.decoded_bytes(), 0);
  EXPECT_EQ(decoder.waveform_level(), level);
  // Checks the full buffer, not just the decoded length, since sound from the last good packet
  // would otherwise linger there.
  EXPECT_TRUE(testing::AllZero(decoder.output(), AudioDecoder::kOutputBytes));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, AudioDecoderBadPacketTest,
    ::testing::Values(BadPacketCase{"empty", {}, false}, BadPacketCase{"null", {0x00, 0x00}, true},
                      // Code 3 (arbitrary frame count) announcing zero frames is malformed.
                      BadPacketCase{"zero_frame_count", {0x03, 0x00}, false},
                      // Code 3 announcing 48 frames of 20 ms (960 ms) exceeds the 120 ms limit.
                      BadPacketCase{"too_long", {0x0B, 0x30, 0x00, 0x00}, false}),
    [](const ::testing::TestParamInfo<BadPacketCase>& info) { return info.param.name; });

// Covers both closed states, before the first Open and after Close. The ignored early Decode must
// not keep Open from succeeding.
TEST(AudioDecoder, does_nothing_unless_open) {
  const std::vector<Packet> packets = EncodeTone(1, 300.0, 15000.0);
  AudioDecoder decoder;
  decoder.Decode(packets[0].data(), static_cast<std::int32_t>(packets[0].size()));
  EXPECT_EQ(decoder.decoded_bytes(), 0);
  ASSERT_TRUE(decoder.Open());
  decoder.Close();
  decoder.Decode(packets[0].data(), static_cast<std::int32_t>(packets[0].size()));
  EXPECT_EQ(decoder.decoded_bytes(), 0);
  EXPECT_FALSE(decoder.is_open());
}

}  // namespace
}  // namespace quorix::audio
