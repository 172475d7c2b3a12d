// The asymmetric test picture both surface tests draw: four solid quadrants far apart in colour,
// as I420 planes with padded rows and as NV12, with the RGB each conversion matrix gives them.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "video/present/surface_geometry.h"

namespace quorix::video::testing {

inline constexpr int kWindowWidth = 160;
inline constexpr int kWindowHeight = 120;
inline constexpr int kPictureWidth = 64;  // a 2:1 picture in a 4:3 window
inline constexpr int kPictureHeight = 32;

struct Yuv {
  std::uint8_t y, u, v;
};
struct Rgb {
  int r, g, b;
};

// The four quadrants of the test picture, in the order top-left, top-right, bottom-left,
// bottom-right; chosen far apart so a misplaced quadrant cannot pass for another.
inline constexpr std::array<Yuv, 4> kQuadrants = {{
    {81, 90, 240},   // red
    {145, 54, 34},   // green
    {41, 240, 110},  // blue
    {210, 16, 146},  // yellow
}};
enum Quadrant { kTL = 0, kTR = 1, kBL = 2, kBR = 3 };

// The rows of a YUV to RGB matrix as the pixel shaders apply it: rgb = (yuv - offsets) * M.
struct YuvMatrix {
  double y, u_green, u_blue, v_red, v_green;
};
inline constexpr YuvMatrix kNv12Matrix{1.164, -0.392, 2.017, 1.596, -0.813};  // BT.601 limited
inline constexpr YuvMatrix kI420Matrix{1.168, -0.188, 2.148, 1.683, -0.652};

inline Rgb ExpectedRgb(const Yuv& c, const YuvMatrix& m = kNv12Matrix) {
  // The shaders sample 0..1 and subtract 0.0625 and 0.5: offsets of 15.94 and 127.5 in bytes.
  const double y = m.y * (c.y - 0.0625 * 255.0), u = c.u - 127.5, v = c.v - 127.5;
  auto clamp = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0))); };
  return {clamp(y + m.v_red * v), clamp(y + m.u_green * u + m.v_green * v), clamp(y + m.u_blue * u)};
}

inline Quadrant QuadrantAt(int x, int y) {
  const bool right = x >= kPictureWidth / 2, bottom = y >= kPictureHeight / 2;
  return static_cast<Quadrant>((bottom ? 2 : 0) + (right ? 1 : 0));
}

// Planes of the test picture. The I420 planes get padded rows filled with a value that would
// show up as a wrong colour if the pitch were ignored.
struct TestPicture {
  static constexpr int kYPitch = kPictureWidth + 16;
  static constexpr int kChromaPitch = kPictureWidth / 2 + 8;
  std::vector<std::uint8_t> y, u, v, uv;

  TestPicture()
      : y(kYPitch * kPictureHeight, 255),
        u(kChromaPitch * kPictureHeight / 2, 0),
        v(kChromaPitch * kPictureHeight / 2, 0),
        uv(kPictureWidth * kPictureHeight / 2) {
    for (int row = 0; row < kPictureHeight; ++row)
      for (int col = 0; col < kPictureWidth; ++col) y[row * kYPitch + col] = kQuadrants[QuadrantAt(col, row)].y;
    for (int row = 0; row < kPictureHeight / 2; ++row) {
      for (int col = 0; col < kPictureWidth / 2; ++col) {
        const Yuv& c = kQuadrants[QuadrantAt(col * 2, row * 2)];
        u[row * kChromaPitch + col] = c.u;
        v[row * kChromaPitch + col] = c.v;
        uv[row * kPictureWidth + col * 2] = c.u;
        uv[row * kPictureWidth + col * 2 + 1] = c.v;
      }
    }
  }
  // NV12 hands luma over at a pitch equal to the width.
  std::vector<std::uint8_t> PackedLuma() const {
    std::vector<std::uint8_t> packed(kPictureWidth * kPictureHeight);
    for (int row = 0; row < kPictureHeight; ++row)
      std::copy_n(&y[row * kYPitch], kPictureWidth, &packed[row * kPictureWidth]);
    return packed;
  }
};


// Where each picture quadrant must appear: the quadrant shown in the top-left, top-right,
// bottom-left and bottom-right quarter of the letterbox rectangle, for a picture drawn with the
// given orientation. Written out from the vertex tables by hand.
struct OrientationCase {
  const char* name;
  PixelFormat format;
  Orientation orientation;
  ViewportRect rect;  // where the picture must land in the 160x120 window
  std::array<Quadrant, 4> shown;
};

inline constexpr ViewportRect kUpright{0, 20, 160, 80};  // 2:1 in 4:3: bars above and below
inline constexpr ViewportRect kOnSide{50, 0, 60, 120};   // 1:2 in 4:3: bars left and right

inline const OrientationCase kOrientationCases[] = {
    {"i420_upright", PixelFormat::I420, {0, 0, 0, 0}, kUpright, {kTL, kTR, kBL, kBR}},
    {"nv12_upright", PixelFormat::NV12, {0, 0, 0, 0}, kUpright, {kTL, kTR, kBL, kBR}},
    {"i420_rotation_90", PixelFormat::I420, {1, 90, 0, 0}, kOnSide, {kTL, kBL, kTR, kBR}},
    {"nv12_rotation_90", PixelFormat::NV12, {1, 90, 0, 0}, kOnSide, {kTL, kBL, kTR, kBR}},
    {"i420_rotation_180", PixelFormat::I420, {1, 180, 0, 0}, kUpright, {kBL, kBR, kTL, kTR}},
    {"nv12_rotation_180", PixelFormat::NV12, {1, 180, 0, 0}, kUpright, {kBL, kBR, kTL, kTR}},
    {"i420_rotation_270", PixelFormat::I420, {1, 270, 0, 0}, kOnSide, {kTR, kBR, kTL, kBL}},
    {"nv12_rotation_270", PixelFormat::NV12, {1, 270, 0, 0}, kOnSide, {kTR, kBR, kTL, kBL}},
    {"i420_rotation_270_mirrored", PixelFormat::I420, {1, 270, 1, 0}, kOnSide, {kBR, kTR, kBL, kTL}},
    {"nv12_rotation_270_mirrored", PixelFormat::NV12, {1, 270, 1, 0}, kOnSide, {kBR, kTR, kBL, kTL}},
    // Both mirror flags on a three-quarter turn draw upright; without orientation value 1 the
    // aspect ratio is not exchanged either.
    {"i420_rotation_270_both_mirrors", PixelFormat::I420, {0, 270, 1, 1}, kUpright, {kTL, kTR, kBL, kBR}},
    // A quarter turn without orientation value 1 keeps the wide rectangle but still turns.
    {"nv12_rotation_90_without_value", PixelFormat::NV12, {0, 90, 0, 0}, kUpright, {kTL, kBL, kTR, kBR}},
};

}  // namespace quorix::video::testing
