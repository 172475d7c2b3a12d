// Test clips made with ffmpeg/libx264 at test time, with ffmpeg's own decode as the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorix::video::testing {

struct ClipSpec {
  ClipSpec(int width_in, int height_in, int frames_in, int fps_in = 10,
           std::string profile_in = "baseline", std::string x264_params_in = {})
      : width(width_in),
        height(height_in),
        frames(frames_in),
        fps(fps_in),
        profile(std::move(profile_in)),
        x264_params(std::move(x264_params_in)) {}

  int width = 0;   // pixels
  int height = 0;  // pixels
  int frames = 0;
  int fps = 10;                      // also the key-frame interval in frames
  std::string profile = "baseline";  // x264 profile
  std::string x264_params;           // extra -x264-params, empty for none
};

struct H264Clip {
  std::vector<std::uint8_t> stream;     // Annex B as x264 wrote it
  std::vector<std::uint8_t> reference;  // ffmpeg's decode: packed I420 pictures, back to back
};

// Makes (or returns the already made) clip. nullopt when ffmpeg is not installed; a failure of
// an installed ffmpeg is reported as a test failure by the caller through an empty stream.
std::optional<H264Clip> MakeH264Clip(const ClipSpec& spec);

#if !defined(_WIN32)
// ffmpeg's decode of an Annex B stream made some other way: packed I420 pictures, back to back,
// each at its own size. Empty when ffmpeg fails.
std::vector<std::uint8_t> DecodeWithFfmpeg(const std::vector<std::uint8_t>& stream);
#endif

// A clip as OpenH264's own encoder makes it: every key frame (each `key_interval` frames) comes
// with an SPS and PPS under new ids, which a session description cannot announce. Annex B;
// empty when the encoder fails. A picture that moves with each frame, so that one left over from
// before never passes for the next.
std::vector<std::uint8_t> EncodeWithOpenH264(int width, int height, int frames, int key_interval);
// Two such encodings one after the other, as NAL units (SplitAnnexB): 64x48, then 12 frames at
// `second_width` x `second_height`, 12 frames each, a key frame every 4. The GPU tests' stream of
// renumbered sets (and, when the second size differs, a size change). Empty when either fails.
std::vector<std::vector<std::uint8_t>> RenumberingStreamUnits(int second_width, int second_height);

// True when ffmpeg can be run here.
bool FfmpegAvailable();

// Splits an Annex B stream into NAL units, each re-prefixed with the 4-byte start code the
// player's units always carry (x264 writes 3-byte codes before some units). Trailing zero bytes
// before a start code belong to the code, not the unit.
std::vector<std::vector<std::uint8_t>> SplitAnnexB(const std::vector<std::uint8_t>& stream);

// nal_unit_type of a unit with a 4-byte start code; -1 when too short.
int NalType(const std::vector<std::uint8_t>& unit);

// The place in display order of each slice of `units` (one slice per picture), in decoding
// order, as a decoder hands the pictures on; what a sender stamps as presentation times. Empty
// when the stream does not decode to one picture per slice.
std::vector<std::size_t> DisplayRanks(const std::vector<std::vector<std::uint8_t>>& units);

// Timestamp tests stamp slice k (in decoding order) with SliceStamp(k): distinct, not 0, and
// rising in decoding order, so a picture reordered for display shows up out of that order.
std::uint32_t SliceStamp(std::size_t slice_index);
// Checks the timestamps pictures came out with (in their output order) against a stream of
// `slices` slices stamped so, one picture per slice: each stamp once at most, and exactly once
// but for up to `may_miss` pictures (held back by a decoder that is never drained); the first
// picture the first slice's (the key picture); and, when `reordered`, not all in decoding order.
// "" when they hold, otherwise what does not.
std::string CheckSliceStamps(const std::vector<std::uint32_t>& out, std::size_t slices,
                             bool reordered, std::size_t may_miss = 0);

// Bytes of one packed I420 picture.
std::size_t I420Bytes(int width, int height);

}  // namespace quorix::video::testing
