#include "video/present/surface_geometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorix::video {

double RoundHalfToEven(double value) {
  const double floor_value = std::floor(value);
  const double fraction = value - floor_value;
  if (fraction > 0.5) return floor_value + 1.0;
  if (fraction < 0.5) return floor_value;
  // Exactly half way: keep the even neighbour.
  return std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1.0;
}

ViewportRect ComputeLetterbox(std::int32_t picture_width, std::int32_t picture_height,
                              std::int32_t window_width, std::int32_t window_height,
                              const Orientation& orientation) {
  if (picture_width <= 0 || picture_height <= 0) return {};
  const std::int64_t ww = std::max<std::int32_t>(window_width, 0);
  const std::int64_t wh = std::max<std::int32_t>(window_height, 0);

  std::int32_t aspect_width = picture_width;
  std::int32_t aspect_height = picture_height;
  // A quarter turn shows the picture on its side; only the aspect ratio changes, the textures and
  // the decoded size do not.
  if (orientation.sides_follow_rotation == 1 &&
      (orientation.rotation == 90 || orientation.rotation == 270)) {
    std::swap(aspect_width, aspect_height);
  }
  const float aspect = static_cast<float>(aspect_width) / static_cast<float>(aspect_height);

  // Computed in double and compared before narrowing, so extreme aspect ratios cannot overflow.
  // A computed side is made even, except where it equals the picture's side (drawn unscaled) or
  // the window's (filling it): rounding those down would drop the picture's last column or row,
  // or leave a one-pixel bar, with nothing to gain.
  auto even_unless_exact = [](std::int64_t side, std::int64_t picture_side,
                              std::int64_t window_side) {
    if (side == picture_side || side == window_side) return side;
    return side & ~std::int64_t{1};
  };
  const double fitted_width =
      RoundHalfToEven(static_cast<double>(wh) * static_cast<double>(aspect));
  std::int64_t w =
      fitted_width >= static_cast<double>(ww) + 2.0
          ? ww + 2  // only "greater than the window" matters below
          : even_unless_exact(static_cast<std::int64_t>(fitted_width), aspect_width, ww);
  std::int64_t h = wh;
  if (w > ww) {
    w = ww;
    const float quotient = static_cast<float>(ww) / aspect;
    h = even_unless_exact(static_cast<std::int64_t>(RoundHalfToEven(static_cast<double>(quotient))),
                          aspect_height, wh);
    h = std::min(h, wh);
  }

  ViewportRect rect;
  rect.x = static_cast<std::int32_t>((ww - w) / 2);
  rect.y = static_cast<std::int32_t>((wh - h) / 2);
  rect.width = static_cast<std::int32_t>(std::max<std::int64_t>(w, 1));
  rect.height = static_cast<std::int32_t>(std::max<std::int64_t>(h, 1));
  return rect;
}

namespace {

// Positions are the same in every table; only the texture coordinates pick the orientation.
constexpr VertexTable MakeTable(float bl_u, float bl_v, float tl_u, float tl_v, float br_u,
                                float br_v, float tr_u, float tr_v) {
  return VertexTable{{{-1.0f, -1.0f, 0.0f, bl_u, bl_v},
                      {-1.0f, 1.0f, 0.0f, tl_u, tl_v},
                      {1.0f, -1.0f, 0.0f, br_u, br_v},
                      {1.0f, 1.0f, 0.0f, tr_u, tr_v}}};
}

constexpr VertexTable kUprightTable = MakeTable(0, 1, 0, 0, 1, 1, 1, 0);
constexpr VertexTable kTransposedTable = MakeTable(1, 0, 0, 0, 1, 1, 0, 1);
constexpr VertexTable kFlippedVerticallyTable = MakeTable(0, 0, 0, 1, 1, 0, 1, 1);
constexpr VertexTable kQuarterTurnAnticlockwiseTable = MakeTable(0, 0, 1, 0, 0, 1, 1, 1);
constexpr VertexTable kTransposedAntiDiagonalTable = MakeTable(0, 1, 1, 1, 0, 0, 1, 0);

}  // namespace

VertexTableId ChooseVertexTable(const Orientation& orientation) {
  switch (orientation.rotation) {
    case 90:
      return VertexTableId::Transposed;
    case 180:
      return VertexTableId::FlippedVertically;
    case 270:
      if (orientation.mirror_vertical == 0) {
        if (orientation.mirror_horizontal == 0) return VertexTableId::QuarterTurnAnticlockwise;
        if (orientation.mirror_horizontal == 1) return VertexTableId::TransposedAntiDiagonal;
      }
      return VertexTableId::Upright;
    default:
      return VertexTableId::Upright;
  }
}

const VertexTable& GetVertexTable(VertexTableId id) {
  switch (id) {
    case VertexTableId::Transposed:
      return kTransposedTable;
    case VertexTableId::FlippedVertically:
      return kFlippedVerticallyTable;
    case VertexTableId::QuarterTurnAnticlockwise:
      return kQuarterTurnAnticlockwiseTable;
    case VertexTableId::TransposedAntiDiagonal:
      return kTransposedAntiDiagonalTable;
    case VertexTableId::Upright:
    default:
      return kUprightTable;
  }
}

ClearColour ConvertBackgroundColour(std::uint32_t argb) {
  return ClearColour{static_cast<float>((argb >> 16) & 0xFFu) / 255.0f,
                     static_cast<float>((argb >> 8) & 0xFFu) / 255.0f,
                     static_cast<float>(argb & 0xFFu) / 255.0f,
                     static_cast<float>((argb >> 24) & 0xFFu) / 255.0f};
}

}  // namespace quorix::video
