// AV1 test clips made with ffmpeg's AV1 encoders (SVT-AV1, rav1e, libaom) at test time, with
// ffmpeg's own decode as the reference, split into OBUs the way the reception hands them over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorix::video::testing {

struct Av1ClipSpec {
  int width = 0;  // pixels; SVT-AV1 takes even sizes of 64 or more only
  int height = 0;
  int frames = 0;
  int fps = 10;                     // also the key-frame interval in frames
  std::string encoder = "rav1e";    // "svt", "rav1e" or "aom"
  std::string pix_fmt = "yuv420p";  // yuv420p10le, yuv444p: streams the player refuses
};

struct Av1Clip {
  // Every OBU of the stream, header and size field included, in stream order: what the
  // reception pushes as units (temporal delimiters too).
  std::vector<std::vector<std::uint8_t>> obus;
  std::vector<std::uint8_t> reference;  // yuv420p only: packed I420 pictures, back to back
};

// Makes (or returns the already made) clip. nullopt when ffmpeg is not installed; a failure of
// an installed ffmpeg gives a clip without OBUs, which the caller reports.
std::optional<Av1Clip> MakeAv1Clip(const Av1ClipSpec& spec);

// Splits a low-overhead OBU stream (every OBU with a size field) into its OBUs; stops at the
// first OBU that lacks a size field or runs past the end.
std::vector<std::vector<std::uint8_t>> SplitObus(const std::vector<std::uint8_t>& stream);

// obu_type of an OBU (bits 6..3 of its first byte); -1 for an empty one.
int ObuType(const std::vector<std::uint8_t>& obu);

// Groups OBUs into temporal units: each temporal delimiter starts a new one.
std::vector<std::vector<std::uint8_t>> TemporalUnits(
    const std::vector<std::vector<std::uint8_t>>& obus);

}  // namespace quorix::video::testing
