// Halving a picture's planes (2x2 box average, rounded to nearest) before it goes to the SDL
// renderer. A wall draws big pictures into small windows: SDL's software renderer converts a YUV
// texture to RGB at the texture's full size and then scales it, all on the one presenter thread
// that serves every player. Halving on each player's own presentation thread first, as often as
// the picture stays at least twice the drawn size, leaves the presenter a quarter of the work
// per halving and spreads the rest over the players' threads.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>

namespace quorix::video {

// How many times a picture of picture_width x picture_height can be halved and still be at least
// as large as the drawn_width x drawn_height area it is shown in (at most `limit`). Each halving
// needs both sides divisible by 4, so that the 4:2:0 chroma halves exactly as well.
int HalvingsFor(std::int32_t picture_width, std::int32_t picture_height, std::int32_t drawn_width,
                std::int32_t drawn_height, int limit = 3);

// One plane of width x height bytes, rows `source_pitch` apart, into width/2 x height/2 bytes
// written contiguously (pitch width/2). width and height even.
void HalvePlane(const std::uint8_t* source, std::int32_t source_pitch, std::int32_t width,
                std::int32_t height, std::uint8_t* destination);

// An interleaved two-channel plane (NV12's UV) of `pairs` x height pairs, rows `source_pitch`
// bytes apart, into pairs/2 x height/2 pairs written contiguously. pairs and height even.
void HalveInterleavedPlane(const std::uint8_t* source, std::int32_t source_pitch,
                           std::int32_t pairs, std::int32_t height, std::uint8_t* destination);

}  // namespace quorix::video
