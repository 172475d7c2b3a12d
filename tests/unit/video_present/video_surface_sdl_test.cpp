// The SDL surface drawn headless (offscreen video driver, software renderer) and read back: where
// the picture lands, what colour the bars get, how YUV becomes RGB, and which corner of the
// picture ends up in which corner of the window for every orientation.
#include "video/present/sdl/video_surface_sdl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorix::video {
namespace {

constexpr int kWindowWidth = 160;
constexpr int kWindowHeight = 120;
constexpr int kPictureWidth = 64;  // a 2:1 picture in a 4:3 window
constexpr int kPictureHeight = 32;

struct Yuv {
  std::uint8_t y, u, v;
};
struct Rgb {
  int r, g, b;
};

// The four quadrants of the test picture, in the order top-left, top-right, bottom-left,
// bottom-right; chosen far apart so a misplaced quadrant cannot pass for another.
constexpr std::array<Yuv, 4> kQuadrants = {{
    {81, 90, 240},   // red
    {145, 54, 34},   // green
    {41, 240, 110},  // blue
    {210, 16, 146},  // yellow
}};
enum Quadrant { kTL = 0, kTR = 1, kBL = 2, kBR = 3 };

// Limited-range BT.601, the NV12 shader's matrix.
Rgb ExpectedRgb(const Yuv& c) {
  const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
  auto clamp = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 255.0))); };
  return {clamp(y + 1.596 * v), clamp(y - 0.392 * u - 0.813 * v), clamp(y + 2.017 * u)};
}

Quadrant QuadrantAt(int x, int y) {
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

class SdlSurfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_RENDER_DRIVER", "software", 1);
    // A plain memory framebuffer: the accelerated one would load EGL drivers that leak when they
    // are unloaded, which hides real leaks from LeakSanitizer.
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
  }

  void SetUp() override {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("surface", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
  }
  void TearDown() override {
    surface_.Release();
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void Configure(PixelFormat format, const Orientation& orientation) {
    surface_.set_window(window_);
    surface_.pixel_format = format;
    surface_.picture_width = kPictureWidth;
    surface_.picture_height = kPictureHeight;
    surface_.orientation = orientation;
  }

  std::vector<std::uint32_t> ReadBack() {
    std::vector<std::uint32_t> pixels(kWindowWidth * kWindowHeight);
    SDL_Renderer* renderer = SDL_GetRenderer(window_);
    EXPECT_NE(renderer, nullptr);
    if (renderer == nullptr) return pixels;
    EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                   kWindowWidth * 4),
              0)
        << SDL_GetError();
    return pixels;
  }

  static Rgb At(const std::vector<std::uint32_t>& pixels, int x, int y) {
    const std::uint32_t p = pixels[y * kWindowWidth + x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
  }

  static void ExpectNear(const Rgb& got, const Rgb& want, int tolerance, const std::string& where) {
    EXPECT_LE(std::abs(got.r - want.r), tolerance) << where << " red " << got.r << " vs " << want.r;
    EXPECT_LE(std::abs(got.g - want.g), tolerance) << where << " green " << got.g << " vs " << want.g;
    EXPECT_LE(std::abs(got.b - want.b), tolerance) << where << " blue " << got.b << " vs " << want.b;
  }

  VideoSurfaceSDL surface_;
  SDL_Window* window_ = nullptr;
};

struct OrientationCase {
  const char* name;
  PixelFormat format;
  Orientation orientation;
  ViewportRect rect;  // where the picture must land in the 160x120 window
  // Which picture quadrant appears in the window's top-left, top-right, bottom-left and
  // bottom-right quarter of the rectangle.
  std::array<Quadrant, 4> shown;
};

constexpr ViewportRect kUpright{0, 20, 160, 80};   // 2:1 in 4:3: bars above and below
constexpr ViewportRect kOnSide{50, 0, 60, 120};    // 1:2 in 4:3: bars left and right

const OrientationCase kOrientationCases[] = {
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

class SdlSurfaceOrientationTest : public SdlSurfaceTest,
                                  public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(SdlSurfaceOrientationTest, draws_the_pattern_letterboxed_and_oriented) {
  const OrientationCase& c = GetParam();
  Configure(c.format, c.orientation);
  surface_.set_background_colour(0x80FF00FFu);  // magenta bars, alpha 128
  ASSERT_TRUE(surface_.Init()) << SDL_GetError();
  EXPECT_EQ(surface_.window_width, kWindowWidth);
  EXPECT_EQ(surface_.window_height, kWindowHeight);
  std::int32_t display_width = 0, display_height = 0;
  surface_.ComputeViewport(&display_width, &display_height);
  EXPECT_EQ(surface_.viewport, c.rect);
  EXPECT_EQ(display_width, c.rect.width);
  EXPECT_EQ(display_height, c.rect.height);

  TestPicture picture;
  if (c.format == PixelFormat::I420) {
    surface_.UploadI420(picture.y.data(), picture.u.data(), picture.v.data(), TestPicture::kYPitch,
                        TestPicture::kChromaPitch);
  } else {
    const std::vector<std::uint8_t> luma = picture.PackedLuma();
    surface_.UploadNV12(luma.data(), picture.uv.data());
  }
  ASSERT_TRUE(surface_.Draw());
  const std::vector<std::uint32_t> pixels = ReadBack();

  // Bars: every pixel outside the rectangle is the background colour, exactly.
  const Rgb magenta{255, 0, 255};
  for (int y = 0; y < kWindowHeight; y += 3) {
    for (int x = 0; x < kWindowWidth; x += 3) {
      const bool inside = x >= c.rect.x && x < c.rect.x + c.rect.width && y >= c.rect.y &&
                          y < c.rect.y + c.rect.height;
      if (!inside) ExpectNear(At(pixels, x, y), magenta, 0, "bar " + std::to_string(x) + "," + std::to_string(y));
    }
  }
  // Picture: the centre of each quarter of the rectangle shows the expected quadrant's colour.
  const int qx[2] = {c.rect.x + c.rect.width / 4, c.rect.x + c.rect.width * 3 / 4};
  const int qy[2] = {c.rect.y + c.rect.height / 4, c.rect.y + c.rect.height * 3 / 4};
  const char* names[4] = {"top-left", "top-right", "bottom-left", "bottom-right"};
  for (int i = 0; i < 4; ++i) {
    ExpectNear(At(pixels, qx[i % 2], qy[i / 2]), ExpectedRgb(kQuadrants[c.shown[i]]), 8, names[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdlSurfaceOrientationTest, ::testing::ValuesIn(kOrientationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdlSurfaceTest, clear_fills_the_whole_window_with_the_background_colour) {
  Configure(PixelFormat::I420, {});
  ASSERT_TRUE(surface_.Init());
  TestPicture picture;
  surface_.UploadI420(picture.y.data(), picture.u.data(), picture.v.data(), TestPicture::kYPitch,
                      TestPicture::kChromaPitch);
  ASSERT_TRUE(surface_.Draw());
  surface_.set_background_colour(0xFF102030u);
  ASSERT_TRUE(surface_.Clear());
  const std::vector<std::uint32_t> pixels = ReadBack();
  for (int y = 0; y < kWindowHeight; y += 7)
    for (int x = 0; x < kWindowWidth; x += 7) ExpectNear(At(pixels, x, y), {0x10, 0x20, 0x30}, 0, "clear");
}

TEST_F(SdlSurfaceTest, draw_without_a_picture_shows_only_the_background) {
  Configure(PixelFormat::NV12, {});
  surface_.set_background_colour(0xFF00FF00u);
  ASSERT_TRUE(surface_.Init());
  ASSERT_TRUE(surface_.Draw());
  const std::vector<std::uint32_t> pixels = ReadBack();
  ExpectNear(At(pixels, kWindowWidth / 2, kWindowHeight / 2), {0, 255, 0}, 0, "centre");
}

TEST_F(SdlSurfaceTest, uploads_of_the_other_format_or_null_planes_are_ignored) {
  Configure(PixelFormat::NV12, {});
  surface_.set_background_colour(0xFF000000u);
  ASSERT_TRUE(surface_.Init());
  TestPicture picture;
  surface_.UploadI420(picture.y.data(), picture.u.data(), picture.v.data(), TestPicture::kYPitch,
                      TestPicture::kChromaPitch);
  surface_.UploadNV12(nullptr, picture.uv.data());
  ASSERT_TRUE(surface_.Draw());
  const std::vector<std::uint32_t> pixels = ReadBack();
  ExpectNear(At(pixels, kWindowWidth / 4, kWindowHeight / 2), {0, 0, 0}, 0, "nothing uploaded");
}

TEST_F(SdlSurfaceTest, init_fails_cleanly_without_a_usable_window) {
  const struct {
    const char* name;
    void* handle;
  } cases[] = {
      {"no window", nullptr},
      // Not a window SDL knows and too large for an X11 id: refused without being dereferenced.
      {"unknown pointer", reinterpret_cast<void*>(std::uintptr_t{0x7fff00001000})},
      // An X11 id cannot be wrapped by the offscreen driver.
      {"x11 id without x11", reinterpret_cast<void*>(std::uintptr_t{0x3a00007})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSurfaceSDL surface;
    surface.set_window(c.handle);
    surface.picture_width = kPictureWidth;
    surface.picture_height = kPictureHeight;
    EXPECT_FALSE(surface.Init());
    EXPECT_FALSE(surface.initialised);
    EXPECT_FALSE(surface.Draw());
    EXPECT_FALSE(surface.Clear());
    surface.Release();
    surface.Release();  // twice is harmless
  }
}

TEST_F(SdlSurfaceTest, a_zero_sized_picture_fails_init_and_can_be_retried) {
  Configure(PixelFormat::I420, {});
  surface_.picture_width = 0;
  surface_.picture_height = 0;
  EXPECT_FALSE(surface_.Init());
  surface_.Release();
  surface_.picture_width = kPictureWidth;
  surface_.picture_height = kPictureHeight;
  EXPECT_TRUE(surface_.Init());
  EXPECT_TRUE(surface_.initialised);
}

TEST_F(SdlSurfaceTest, reinit_reads_the_new_window_size) {
  Configure(PixelFormat::I420, {});
  ASSERT_TRUE(surface_.Init());
  EXPECT_EQ(surface_.window_width, kWindowWidth);
  surface_.Release();
  SDL_SetWindowSize(window_, 200, 100);
  ASSERT_TRUE(surface_.Init());
  EXPECT_EQ(surface_.window_width, 200);
  EXPECT_EQ(surface_.window_height, 100);
  EXPECT_EQ(surface_.viewport, (ViewportRect{0, 0, 200, 100}));
}

}  // namespace
}  // namespace quorix::video
