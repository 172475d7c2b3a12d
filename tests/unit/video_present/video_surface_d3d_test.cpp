// The Direct3D 11 surface on a real window: shaders compiled at run time, the pattern drawn
// letterboxed and oriented, the back buffer read back. Runs under Wine with a display.
#include "video/present/d3d11/video_surface_d3d.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "test_pattern.h"

namespace quorix::video {
namespace {

using namespace testing;

struct Rgba {
  int r, g, b, a;
};

const YuvMatrix& MatrixFor(PixelFormat format) {
  return format == PixelFormat::I420 ? kI420Matrix : kNv12Matrix;
}

class D3DSurfaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA window_class{};
    window_class.lpfnWndProc = DefWindowProcA;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "QuorixSurfaceTest";
    RegisterClassA(&window_class);
  }
  void SetUp() override {
    WatchComposedFrames();
    window_ = CreateWindowExA(0, "QuorixSurfaceTest", "surface", WS_POPUP | WS_VISIBLE, 0, 0,
                              kWindowWidth, kWindowHeight, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(window_, nullptr);
    RECT client{};
    ASSERT_TRUE(GetClientRect(window_, &client));
    ASSERT_EQ(client.right - client.left, kWindowWidth);
    ASSERT_EQ(client.bottom - client.top, kWindowHeight);
  }
  void TearDown() override {
    surface_.Release();
    if (window_ != nullptr) DestroyWindow(window_);
  }

  std::vector<std::uint8_t> DrawAndReadBack(const OrientationCase& c, std::uint32_t background) {
    surface_.set_window(window_);
    surface_.pixel_format = c.format;
    surface_.picture_width = kPictureWidth;
    surface_.picture_height = kPictureHeight;
    surface_.orientation = c.orientation;
    surface_.set_background_colour(background);
    EXPECT_TRUE(surface_.Init());
    UploadTestPicture(surface_, c.format);
    EXPECT_TRUE(surface_.Draw());
    return composed_;
  }

  // The back buffer as composed for the window, taken right before each Present.
  void WatchComposedFrames() {
    surface_.set_before_present([this] {
      std::int32_t width = 0, height = 0;
      composed_.clear();
      EXPECT_TRUE(surface_.ReadBackBuffer(&composed_, &width, &height));
      EXPECT_EQ(width, kWindowWidth);
      EXPECT_EQ(height, kWindowHeight);
      composed_.resize(kWindowWidth * kWindowHeight * 4);
    });
  }

  static Rgba At(const std::vector<std::uint8_t>& rgba, int x, int y) {
    const std::uint8_t* p = &rgba[(y * kWindowWidth + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  static void ExpectNear(const Rgba& got, const Rgb& want, int alpha, int tolerance,
                         const std::string& where) {
    ExpectNearRgb({got.r, got.g, got.b}, want, tolerance, where);
    EXPECT_LE(std::abs(got.a - alpha), 1) << where << " alpha " << got.a;
  }

  HWND window_ = nullptr;
  VideoSurfaceD3D surface_;
  std::vector<std::uint8_t> composed_;
};

class D3DSurfaceOrientationTest : public D3DSurfaceTest,
                                  public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(D3DSurfaceOrientationTest, draws_the_pattern_letterboxed_and_oriented) {
  const OrientationCase& c = GetParam();
  // Red bars with alpha 128: the clear colour is red 1.0, green 0, blue 0, alpha 128/255.
  const std::vector<std::uint8_t> rgba = DrawAndReadBack(c, 0x80FF0000u);
  EXPECT_EQ(surface_.viewport, c.rect);
  ForEachBarSample(c.rect, [&](int x, int y, const std::string& where) {
    ExpectNear(At(rgba, x, y), {255, 0, 0}, 128, 0, where);
  });
  const YuvMatrix& matrix = c.format == PixelFormat::I420 ? kI420Matrix : kNv12Matrix;
  const std::array<QuarterCentre, 4> centres = QuarterCentres(c.rect);
  for (int i = 0; i < 4; ++i) {
    ExpectNear(At(rgba, centres[i].x, centres[i].y), ExpectedRgb(kQuadrants[c.shown[i]], matrix),
               255, 3, centres[i].name);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, D3DSurfaceOrientationTest, ::testing::ValuesIn(kOrientationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(D3DSurfaceTest, clear_fills_the_window_with_the_background_colour) {
  DrawAndReadBack(kOrientationCases[0], 0xFF000000u);
  surface_.set_background_colour(0xFF102030u);
  ASSERT_TRUE(surface_.Clear());
  const std::vector<std::uint8_t> rgba = composed_;
  for (int y = 0; y < kWindowHeight; y += 7)
    for (int x = 0; x < kWindowWidth; x += 7)
      ExpectNear(At(rgba, x, y), {0x10, 0x20, 0x30}, 255, 0, "clear");
}

// Odd sizes: chroma covers the last column and row (rounded up), NV12 rows are the even pitch;
// the planes are exactly that large.
TEST_F(D3DSurfaceTest, odd_sized_pictures_are_read_within_their_planes) {
  const struct {
    PixelFormat format;
    int width, height;
  } cases[] = {{PixelFormat::I420, 63, 31}, {PixelFormat::NV12, 63, 31}, {PixelFormat::NV12, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.format) << " " << c.width << "x" << c.height);
    surface_.Release();
    surface_.set_window(window_);
    surface_.pixel_format = c.format;
    surface_.picture_width = c.width;
    surface_.picture_height = c.height;
    surface_.orientation = {};
    surface_.set_background_colour(0xFF000000u);
    ASSERT_TRUE(surface_.Init());
    const Yuv grey{126, 128, 128};
    UploadSolidPicture(surface_, c.format, c.width, c.height, grey);
    ASSERT_TRUE(surface_.Draw());
    const ViewportRect& r = surface_.viewport;
    const YuvMatrix& matrix = c.format == PixelFormat::I420 ? kI420Matrix : kNv12Matrix;
    ExpectNear(At(composed_, r.x + r.width / 2, r.y + r.height / 2), ExpectedRgb(grey, matrix), 255,
               3, "centre");
  }
}

// The window changes shape while pictures are drawn: 16:9, then 1:1, then 21:9. At each draw the
// swap chain takes the new client size, the 2:1 picture keeps its shape in a recomputed letterbox
// rectangle and the bars around it are the background colour.
TEST_F(D3DSurfaceTest, follows_the_window_size_keeping_the_pictures_aspect) {
  struct Shape {
    const char* name;
    int width, height;
    ViewportRect rect;  // 2:1 picture letterboxed in it
  };
  const Shape shapes[] = {
      {"16:9", 320, 180, {0, 10, 320, 160}},
      {"1:1", 180, 180, {0, 45, 180, 90}},
      {"21:9", 420, 180, {30, 0, 360, 180}},
  };
  std::vector<std::uint8_t> composed;
  std::int32_t composed_width = 0, composed_height = 0;
  surface_.set_before_present([&] {
    composed.clear();
    EXPECT_TRUE(surface_.ReadBackBuffer(&composed, &composed_width, &composed_height));
  });
  const OrientationCase& plain = kOrientationCases[0];
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    ASSERT_TRUE(SetWindowPos(window_, nullptr, 0, 0, shape.width, shape.height,
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    RECT client{};
    ASSERT_TRUE(GetClientRect(window_, &client));
    ASSERT_EQ(client.right, shape.width);
    ASSERT_EQ(client.bottom, shape.height);
    if (!surface_.initialised) {
      // Made once, for the first shape: the later ones reach it only through the window.
      surface_.set_window(window_);
      surface_.pixel_format = plain.format;
      surface_.picture_width = kPictureWidth;
      surface_.picture_height = kPictureHeight;
      surface_.orientation = plain.orientation;
      surface_.set_background_colour(0xFF2040C0u);
      ASSERT_TRUE(surface_.Init());
    }
    UploadTestPicture(surface_, plain.format);
    ASSERT_TRUE(surface_.Draw());
    ASSERT_EQ(composed_width, shape.width);
    ASSERT_EQ(composed_height, shape.height);
    EXPECT_EQ(surface_.window_width, shape.width);
    EXPECT_EQ(surface_.viewport, shape.rect);
    auto at = [&](int x, int y) {
      const std::uint8_t* p = &composed[(static_cast<std::size_t>(y) * shape.width + x) * 4];
      return Rgba{p[0], p[1], p[2], p[3]};
    };
    const ViewportRect& r = shape.rect;
    for (int y = 0; y < shape.height; y += 3) {
      for (int x = 0; x < shape.width; x += 3) {
        const bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        if (!inside)
          ExpectNear(at(x, y), {0x20, 0x40, 0xC0}, 255, 0,
                     "bar " + std::to_string(x) + "," + std::to_string(y));
      }
    }
    // The picture fills exactly its rectangle: its corners just inside are picture, not bar.
    const std::array<QuarterCentre, 4> centres = QuarterCentres(r);
    for (int i = 0; i < 4; ++i) {
      ExpectNear(at(centres[i].x, centres[i].y),
                 ExpectedRgb(kQuadrants[plain.shown[i]], MatrixFor(plain.format)), 255, 3,
                 centres[i].name);
    }
    ExpectNear(at(r.x + 1, r.y + 1),
               ExpectedRgb(kQuadrants[plain.shown[0]], MatrixFor(plain.format)), 255, 3,
               "inside the top-left corner");
    ExpectNear(at(r.x + r.width - 2, r.y + r.height - 2),
               ExpectedRgb(kQuadrants[plain.shown[3]], MatrixFor(plain.format)), 255, 3,
               "inside the bottom-right corner");
  }
  // A clear (as when presentation stops) follows a change too, filling the whole client area.
  ASSERT_TRUE(
      SetWindowPos(window_, nullptr, 0, 0, 200, 150, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
  ASSERT_TRUE(surface_.Clear());
  ASSERT_EQ(composed_width, 200);
  ASSERT_EQ(composed_height, 150);
  for (std::size_t i = 0; i + 3 < composed.size(); i += 4 * 37) {
    EXPECT_EQ(composed[i], 0x20);
    EXPECT_EQ(composed[i + 1], 0x40);
    EXPECT_EQ(composed[i + 2], 0xC0);
  }
}

// Prepared before any picture (the device and swap chain for the window alone): the window shows
// the background at once; each picture then only adds its own objects, also after a change of
// format, which gives back only the picture's part.
TEST_F(D3DSurfaceTest, a_prepared_surface_shows_the_background_and_then_draws_each_picture) {
  surface_.set_window(window_);
  surface_.set_background_colour(0xFF304050u);
  ASSERT_TRUE(surface_.Prepare());
  EXPECT_FALSE(surface_.initialised);
  ASSERT_EQ(composed_.size(), static_cast<std::size_t>(kWindowWidth * kWindowHeight * 4));
  for (int y = 0; y < kWindowHeight; y += 5)
    for (int x = 0; x < kWindowWidth; x += 5)
      ExpectNear(At(composed_, x, y), {0x30, 0x40, 0x50}, 255, 0, "prepared");

  for (const OrientationCase& c : {kOrientationCases[0], kOrientationCases[1]}) {
    SCOPED_TRACE(c.name);
    surface_.ReleasePicture();
    surface_.pixel_format = c.format;
    surface_.picture_width = kPictureWidth;
    surface_.picture_height = kPictureHeight;
    surface_.orientation = c.orientation;
    ASSERT_TRUE(surface_.Init());
    UploadTestPicture(surface_, c.format);
    ASSERT_TRUE(surface_.Draw());
    EXPECT_EQ(surface_.viewport, c.rect);
    const std::array<QuarterCentre, 4> centres = QuarterCentres(c.rect);
    for (int i = 0; i < 4; ++i) {
      ExpectNear(At(composed_, centres[i].x, centres[i].y),
                 ExpectedRgb(kQuadrants[c.shown[i]], MatrixFor(c.format)), 255, 3, centres[i].name);
    }
    ForEachBarSample(c.rect, [&](int x, int y, const std::string& where) {
      ExpectNear(At(composed_, x, y), {0x30, 0x40, 0x50}, 255, 0, where);
    });
  }
  // Without a usable window there is nothing to prepare.
  VideoSurfaceD3D unusable;
  unusable.set_window(nullptr);
  EXPECT_FALSE(unusable.Prepare());
  EXPECT_FALSE(unusable.Draw());
}

TEST_F(D3DSurfaceTest, init_fails_without_a_window_and_nothing_draws) {
  const HWND windows[] = {nullptr, reinterpret_cast<HWND>(std::uintptr_t{0x12345678})};
  for (HWND window : windows) {
    VideoSurfaceD3D surface;
    ExpectUnusableWindow(surface, window);
  }
}

TEST_F(D3DSurfaceTest, a_zero_sized_picture_fails_init_and_a_later_one_succeeds) {
  surface_.set_window(window_);
  surface_.pixel_format = PixelFormat::I420;
  EXPECT_FALSE(surface_.Init());
  surface_.Release();
  surface_.picture_width = kPictureWidth;
  surface_.picture_height = kPictureHeight;
  EXPECT_TRUE(surface_.Init());
}

}  // namespace
}  // namespace quorix::video
