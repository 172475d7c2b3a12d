// The asymmetric test picture both surface tests draw: four solid quadrants far apart in colour,
// as I420 planes with padded rows and as NV12, with the RGB each conversion matrix gives them;
// how a surface is handed it, and where its read-back is looked at.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "video/present/surface_geometry.h"
#include "video/present/video_surface.h"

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
  return {clamp(y + m.v_red * v), clamp(y + m.u_green * u + m.v_green * v),
          clamp(y + m.u_blue * u)};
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
      for (int col = 0; col < kPictureWidth; ++col)
        y[row * kYPitch + col] = kQuadrants[QuadrantAt(col, row)].y;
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

// Hands the test picture to `surface` in `format` (which must be the surface's pixel format).
inline void UploadTestPicture(VideoSurface& surface, PixelFormat format) {
  TestPicture picture;
  if (format == PixelFormat::I420) {
    surface.UploadI420(picture.y.data(), picture.u.data(), picture.v.data(), TestPicture::kYPitch,
                       TestPicture::kChromaPitch);
  } else {
    const std::vector<std::uint8_t> luma = picture.PackedLuma();
    surface.UploadNV12(luma.data(), picture.uv.data());
  }
}

// Hands `surface` a picture of width x height pixels in one colour, with planes exactly as large
// as the geometry of the format says (so an overread shows under AddressSanitizer). The NV12
// chroma is neutral (128) whatever `colour` says.
inline void UploadSolidPicture(VideoSurface& surface, PixelFormat format, int width, int height,
                               const Yuv& colour) {
  if (format == PixelFormat::I420) {
    std::vector<std::uint8_t> y(width * height, colour.y);
    std::vector<std::uint8_t> u(ChromaWidth(width) * ChromaRows(height), colour.u);
    std::vector<std::uint8_t> v(u.size(), colour.v);
    surface.UploadI420(y.data(), u.data(), v.data(), width, ChromaWidth(width));
  } else {
    std::vector<std::uint8_t> y(Nv12Pitch(width) * height, colour.y);
    std::vector<std::uint8_t> uv(Nv12Pitch(width) * Nv12ChromaRows(height), 128);
    surface.UploadNV12(y.data(), uv.data());
  }
}

// `surface` pointed at `window`, which it cannot draw into: Init fails, neither Draw nor Clear
// succeeds, and Release may be called twice.
inline void ExpectUnusableWindow(VideoSurface& surface, void* window) {
  surface.set_window(window);
  surface.picture_width = kPictureWidth;
  surface.picture_height = kPictureHeight;
  EXPECT_FALSE(surface.Init());
  EXPECT_FALSE(surface.initialised);
  EXPECT_FALSE(surface.Draw());
  EXPECT_FALSE(surface.Clear());
  surface.Release();
  surface.Release();
}

// Calls `check(x, y, where)` for every third pixel of the window, in both directions, that lies
// outside `rect`: the samples of the bars around a letterboxed picture.
template <typename Check>
void ForEachBarSample(const ViewportRect& rect, Check check) {
  for (int y = 0; y < kWindowHeight; y += 3) {
    for (int x = 0; x < kWindowWidth; x += 3) {
      const bool inside =
          x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
      if (!inside) check(x, y, "bar " + std::to_string(x) + "," + std::to_string(y));
    }
  }
}

// The centre of each quarter of `rect` (window pixels), in the order of OrientationCase::shown.
struct QuarterCentre {
  int x, y;
  const char* name;
};
inline std::array<QuarterCentre, 4> QuarterCentres(const ViewportRect& rect) {
  const int left = rect.x + rect.width / 4, right = rect.x + rect.width * 3 / 4;
  const int top = rect.y + rect.height / 4, bottom = rect.y + rect.height * 3 / 4;
  return {{{left, top, "top-left"},
           {right, top, "top-right"},
           {left, bottom, "bottom-left"},
           {right, bottom, "bottom-right"}}};
}

// Each channel of `got` within `tolerance` of `want` (0..255).
inline void ExpectNearRgb(const Rgb& got, const Rgb& want, int tolerance,
                          const std::string& where) {
  EXPECT_LE(std::abs(got.r - want.r), tolerance) << where << " red " << got.r << " vs " << want.r;
  EXPECT_LE(std::abs(got.g - want.g), tolerance) << where << " green " << got.g << " vs " << want.g;
  EXPECT_LE(std::abs(got.b - want.b), tolerance) << where << " blue " << got.b << " vs " << want.b;
}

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
    {"i420_rotation_270_mirrored",
     PixelFormat::I420,
     {1, 270, 1, 0},
     kOnSide,
     {kBR, kTR, kBL, kTL}},
    {"nv12_rotation_270_mirrored",
     PixelFormat::NV12,
     {1, 270, 1, 0},
     kOnSide,
     {kBR, kTR, kBL, kTL}},
    // Both mirror flags on a three-quarter turn draw upright; without orientation value 1 the
    // aspect ratio is not exchanged either.
    {"i420_rotation_270_both_mirrors",
     PixelFormat::I420,
     {0, 270, 1, 1},
     kUpright,
     {kTL, kTR, kBL, kBR}},
    // A quarter turn without orientation value 1 keeps the wide rectangle but still turns.
    {"nv12_rotation_90_without_value",
     PixelFormat::NV12,
     {0, 90, 0, 0},
     kUpright,
     {kTL, kBL, kTR, kBR}},
};

}  // namespace quorix::video::testing
