// Placement and orientation of a decoded picture in a window, shared by every surface back-end so
// that the Direct3D and SDL surfaces letterbox, rotate and mirror a picture identically.
// Pure functions of their arguments; callable from any thread.
#pragma once

#include <array>
#include <cstdint>

namespace quorix::video {

// The orientation announced by the session description. Only `sides_follow_rotation` 1 makes a
// rotation of 90 or 270 degrees exchange the picture's sides for the aspect ratio; the quad's
// texture coordinates follow `rotation` and the mirror flags whatever that value is.
struct Orientation {
  std::int32_t sides_follow_rotation = 0;  // the description's orientation value; only 1 counts
  std::int32_t rotation = 0;               // degrees: 0, 90, 180, 270 (anything else draws upright)
  std::int32_t mirror_horizontal = 0;      // 0 or 1
  std::int32_t mirror_vertical = 0;        // 0 or 1

  friend bool operator==(const Orientation&, const Orientation&) = default;
};

// The letterbox rectangle in window pixels (origin top-left, y down).
struct ViewportRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const ViewportRect&, const ViewportRect&) = default;
};

// The largest centred rectangle of the picture's aspect ratio inside the window. The side that is
// computed from the aspect ratio is made even (bit 0 cleared) unless it comes out equal to the
// picture's side (on its side after a quarter turn that exchanges them) or to the window's side;
// the other side is the window's. A picture without a positive size gives an all-zero rectangle;
// otherwise width and height are at least 1. Window sizes below 0 count as 0; no input overflows.
ViewportRect ComputeLetterbox(std::int32_t picture_width, std::int32_t picture_height,
                              std::int32_t window_width, std::int32_t window_height,
                              const Orientation& orientation);

// Rounds to the nearest integer with halves going to the even neighbour, independent of the
// floating-point environment's rounding mode.
double RoundHalfToEven(double value);

// One vertex of the picture quad: position in normalised device coordinates (x right, y up, z 0)
// and texture coordinates (u right, v down, both 0..1).
struct QuadVertex {
  float x;
  float y;
  float z;
  float u;
  float v;

  friend bool operator==(const QuadVertex&, const QuadVertex&) = default;
};
static_assert(sizeof(QuadVertex) == 20, "the vertex buffer stride is 20 bytes");

// Four vertices in the order bottom-left, top-left, bottom-right, top-right (80 bytes).
using VertexTable = std::array<QuadVertex, 4>;

// Each table is named by what it does to the picture as it appears in the window.
enum class VertexTableId {
  Upright,                   // as decoded
  Transposed,                // mirrored along the top-left to bottom-right diagonal
  FlippedVertically,         // top row at the bottom
  QuarterTurnAnticlockwise,  // the picture's top edge on the screen's left
  TransposedAntiDiagonal,    // mirrored along the top-right to bottom-left diagonal
};

// The table for an orientation: rotation 90 -> Transposed, 180 -> FlippedVertically, 270
// unmirrored -> QuarterTurnAnticlockwise, 270 mirrored horizontally only -> TransposedAntiDiagonal,
// everything else -> Upright.
VertexTableId ChooseVertexTable(const Orientation& orientation);
const VertexTable& GetVertexTable(VertexTableId id);

// The two triangles (bottom-left, top-left, bottom-right) and (top-right, bottom-right, top-left).
inline constexpr std::array<std::uint32_t, 6> kQuadIndices = {0, 1, 2, 3, 2, 1};

// A clear colour as the graphics interfaces take it: each channel 0..1.
struct ClearColour {
  float red;
  float green;
  float blue;
  float alpha;
};

// 0xAARRGGBB to red, green, blue, alpha each divided by 255.
ClearColour ConvertBackgroundColour(std::uint32_t argb);

}  // namespace quorix::video
