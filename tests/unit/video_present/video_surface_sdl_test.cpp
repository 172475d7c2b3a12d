// The SDL surface drawn headless (offscreen video driver, software renderer) and read back: where
// the picture lands, what colour the bars get, how YUV becomes RGB, and which corner of the
// picture ends up in which corner of the window for every orientation.
#include "video/present/sdl/video_surface_sdl.h"
#include "video/present/sdl/plane_halving.h"

#include "test_pattern.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorix::video {
namespace {

using namespace testing;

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

  VideoSurfaceSDL surface_;
  SDL_Window* window_ = nullptr;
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

  UploadTestPicture(surface_, c.format);
  ASSERT_TRUE(surface_.Draw());
  const std::vector<std::uint32_t> pixels = ReadBack();

  // Bars: every pixel outside the rectangle is the background colour, exactly.
  const Rgb magenta{255, 0, 255};
  ForEachBarSample(c.rect, [&](int x, int y, const std::string& where) {
    ExpectNearRgb(At(pixels, x, y), magenta, 0, where);
  });
  // Picture: the centre of each quarter of the rectangle shows the expected quadrant's colour.
  const std::array<QuarterCentre, 4> centres = QuarterCentres(c.rect);
  for (int i = 0; i < 4; ++i) {
    ExpectNearRgb(At(pixels, centres[i].x, centres[i].y), ExpectedRgb(kQuadrants[c.shown[i]]), 8,
                  centres[i].name);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SdlSurfaceOrientationTest, ::testing::ValuesIn(kOrientationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdlSurfaceTest, clear_fills_the_whole_window_with_the_background_colour) {
  Configure(PixelFormat::I420, {});
  ASSERT_TRUE(surface_.Init());
  UploadTestPicture(surface_, PixelFormat::I420);
  ASSERT_TRUE(surface_.Draw());
  surface_.set_background_colour(0xFF102030u);
  ASSERT_TRUE(surface_.Clear());
  const std::vector<std::uint32_t> pixels = ReadBack();
  for (int y = 0; y < kWindowHeight; y += 7)
    for (int x = 0; x < kWindowWidth; x += 7)
      ExpectNearRgb(At(pixels, x, y), {0x10, 0x20, 0x30}, 0, "clear");
}

TEST_F(SdlSurfaceTest, draw_without_a_picture_shows_only_the_background) {
  Configure(PixelFormat::NV12, {});
  surface_.set_background_colour(0xFF00FF00u);
  ASSERT_TRUE(surface_.Init());
  ASSERT_TRUE(surface_.Draw());
  const std::vector<std::uint32_t> pixels = ReadBack();
  ExpectNearRgb(At(pixels, kWindowWidth / 2, kWindowHeight / 2), {0, 255, 0}, 0, "centre");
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
  ExpectNearRgb(At(pixels, kWindowWidth / 4, kWindowHeight / 2), {0, 0, 0}, 0, "nothing uploaded");
}

// Odd sizes: chroma covers the last column and row (rounded up), NV12 rows are the even pitch.
// The planes are exactly as large as that geometry says, so any overread shows under ASan.
TEST_F(SdlSurfaceTest, odd_sized_pictures_are_read_within_their_planes) {
  const struct {
    PixelFormat format;
    int width, height;
  } cases[] = {{PixelFormat::I420, 63, 31},
               {PixelFormat::NV12, 63, 31},
               {PixelFormat::I420, 1, 1},
               {PixelFormat::NV12, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.format) << " " << c.width << "x" << c.height);
    surface_.Release();
    Configure(c.format, {});
    surface_.picture_width = c.width;
    surface_.picture_height = c.height;
    surface_.set_background_colour(0xFF000000u);
    ASSERT_TRUE(surface_.Init());
    const Yuv grey{126, 128, 128};
    UploadSolidPicture(surface_, c.format, c.width, c.height, grey);
    ASSERT_TRUE(surface_.Draw());
    const std::vector<std::uint32_t> pixels = ReadBack();
    const ViewportRect& r = surface_.viewport;
    ExpectNearRgb(At(pixels, r.x + r.width / 2, r.y + r.height / 2), ExpectedRgb(grey), 8,
                  "centre");
  }
}

// A picture of another size or format gives back the texture only: the renderer made for the
// first picture draws every later one.
TEST_F(SdlSurfaceTest, pictures_of_other_sizes_reuse_the_renderer) {
  SDL_Renderer* first = nullptr;
  for (const int scale : {1, 2, 1}) {
    SCOPED_TRACE(scale);
    surface_.ReleasePicture();
    EXPECT_FALSE(surface_.initialised);
    Configure(PixelFormat::I420, {});
    surface_.picture_width = kPictureWidth * scale;
    surface_.picture_height = kPictureHeight * scale;
    ASSERT_TRUE(surface_.Init());
    if (first == nullptr) first = SDL_GetRenderer(window_);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SDL_GetRenderer(window_), first);
    const Yuv grey{126, 128, 128};
    UploadSolidPicture(surface_, PixelFormat::I420, surface_.picture_width, surface_.picture_height,
                       grey);
    ASSERT_TRUE(surface_.Draw());
    const ViewportRect& r = surface_.viewport;
    ExpectNearRgb(At(ReadBack(), r.x + r.width / 2, r.y + r.height / 2), ExpectedRgb(grey), 8,
                  "picture");
  }
}

// A later session may hand over another window: the renderer leaves the old one (which the
// application may give a renderer of its own) and the pictures go to the new one.
TEST_F(SdlSurfaceTest, a_window_handed_over_later_gets_the_pictures) {
  Configure(PixelFormat::I420, {});
  ASSERT_TRUE(surface_.Init());
  SDL_Window* other =
      SDL_CreateWindow("other", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_HIDDEN);
  ASSERT_NE(other, nullptr) << SDL_GetError();
  surface_.ReleasePicture();
  surface_.set_window(other);
  ASSERT_TRUE(surface_.Init());
  EXPECT_EQ(SDL_GetRenderer(window_), nullptr);
  EXPECT_NE(SDL_GetRenderer(other), nullptr);
  surface_.Release();
  SDL_DestroyWindow(other);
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
    ExpectUnusableWindow(surface, c.handle);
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

// The window changes shape under a running surface (no Init in between): each draw finds the new
// size, places the picture with its aspect kept and paints the new bars in the background colour.
TEST_F(SdlSurfaceTest, the_picture_keeps_its_aspect_when_the_window_changes_shape) {
  const struct {
    const char* name;
    int width, height;
    ViewportRect rect;  // where the 2:1 test picture must land
  } shapes[] = {
      {"16:9", 320, 180, {0, 10, 320, 160}},
      {"1:1", 180, 180, {0, 45, 180, 90}},
      {"21:9", 420, 180, {30, 0, 360, 180}},
  };
  Configure(PixelFormat::I420, {});
  surface_.set_background_colour(0xFF2040C0u);
  ASSERT_TRUE(surface_.Init());
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    SDL_SetWindowSize(window_, shape.width, shape.height);
    UploadTestPicture(surface_, PixelFormat::I420);
    ASSERT_TRUE(surface_.Draw());
    EXPECT_TRUE(surface_.initialised);
    EXPECT_EQ(surface_.window_width, shape.width);
    EXPECT_EQ(surface_.window_height, shape.height);
    EXPECT_EQ(surface_.viewport, shape.rect);

    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(shape.width * shape.height));
    SDL_Renderer* renderer = SDL_GetRenderer(window_);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                                   shape.width * 4),
              0)
        << SDL_GetError();
    auto at = [&](int x, int y) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y * shape.width + x)];
      return Rgb{static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                 static_cast<int>(p & 0xFF)};
    };
    const ViewportRect& r = shape.rect;
    int bar_samples = 0;
    for (int y = 0; y < shape.height; y += 3) {
      for (int x = 0; x < shape.width; x += 3) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) continue;
        ExpectNearRgb(at(x, y), {0x20, 0x40, 0xC0}, 0,
                      "bar " + std::to_string(x) + "," + std::to_string(y));
        ++bar_samples;
      }
    }
    EXPECT_GT(bar_samples, 100);  // every shape has bars (top and bottom, or the sides)
    const std::array<QuarterCentre, 4> centres = QuarterCentres(r);
    for (int i = 0; i < 4; ++i) {
      ExpectNearRgb(at(centres[i].x, centres[i].y), ExpectedRgb(kQuadrants[i]), 8, centres[i].name);
    }
  }
}

TEST(PlaneHalving, how_often_a_picture_is_halved_for_the_drawn_size) {
  const struct {
    int pw, ph, dw, dh, expected;
  } cases[] = {
      {1280, 720, 640, 360, 1},  // a 720p picture in a 640x360 tile of a wall
      {1280, 720, 320, 180, 2},
      {1280, 720, 160, 90, 3},
      {1280, 720, 80, 45, 3},    // at most three times
      {1280, 720, 641, 360, 0},  // half would be smaller than drawn
      {1280, 720, 1280, 720, 0},
      {176, 144, 80, 60, 1},
      {1920, 1080, 480, 270, 2},
      {1920, 1080, 240, 135, 2},  // 270 is not divisible by 4: the chroma would not halve exactly
      {1282, 720, 320, 180, 0},   // a side not divisible by 4
      {1280, 720, 0, 0, 0},       // nothing drawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pw << "x" << c.ph << " into " << c.dw << "x" << c.dh);
    EXPECT_EQ(HalvingsFor(c.pw, c.ph, c.dw, c.dh), c.expected);
  }
}

TEST(PlaneHalving, each_output_sample_is_the_rounded_mean_of_its_two_by_two_block) {
  // 4x2 plane, pitch 6 (the two bytes past each row must not be read into the result).
  const std::uint8_t plane[] = {0, 1, 10, 20, 99, 99, 2, 2, 30, 41, 99, 99};
  std::uint8_t out[2] = {};
  HalvePlane(plane, 6, 4, 2, out);
  EXPECT_EQ(out[0], 1);   // 5 / 4 = 1.25 -> 1
  EXPECT_EQ(out[1], 25);  // 101 / 4 = 25.25 -> 25
  // Interleaved pairs: 2 pairs x 2 rows, pitch 5.
  const std::uint8_t uv[] = {10, 200, 20, 100, 7, 30, 0, 40, 255, 7};
  std::uint8_t uv_out[2] = {};
  HalveInterleavedPlane(uv, 5, 2, 2, uv_out);
  EXPECT_EQ(uv_out[0], 25);   // (10+20+30+40)/4
  EXPECT_EQ(uv_out[1], 139);  // 555 / 4 = 138.75 -> 139
}

// A picture more than twice the size of its window is halved before it is drawn: the letterbox
// and the colours of every quadrant stay what a full-size upload gives.
TEST_F(SdlSurfaceTest, a_picture_halved_for_a_small_window_lands_where_a_full_one_would) {
  for (PixelFormat format : {PixelFormat::I420, PixelFormat::NV12}) {
    SCOPED_TRACE(static_cast<int>(format));
    surface_.Release();
    SDL_SetWindowSize(window_, 30, 15);  // 64x32 picture: drawn 30x15, so halved once to 32x16
    Configure(format, {});
    surface_.set_background_colour(0xFF000000u);
    ASSERT_TRUE(surface_.Init());
    UploadTestPicture(surface_, format);  // the first upload still goes at full size
    UploadTestPicture(surface_, format);
    ASSERT_TRUE(surface_.Draw());
    EXPECT_EQ(surface_.viewport, (ViewportRect{0, 0, 30, 15}));
    std::vector<std::uint32_t> pixels(30 * 15);
    SDL_Renderer* renderer = SDL_GetRenderer(window_);
    ASSERT_NE(renderer, nullptr);
    ASSERT_EQ(
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), 30 * 4),
        0);
    const std::array<QuarterCentre, 4> centres = QuarterCentres(surface_.viewport);
    for (int i = 0; i < 4; ++i) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(centres[i].y * 30 + centres[i].x)];
      ExpectNearRgb({static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
                     static_cast<int>(p & 0xFF)},
                    ExpectedRgb(kQuadrants[i]), 8, centres[i].name);
    }
  }
  SDL_SetWindowSize(window_, kWindowWidth, kWindowHeight);
}

}  // namespace
}  // namespace quorix::video
