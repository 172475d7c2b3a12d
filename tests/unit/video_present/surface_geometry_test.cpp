// The letterbox rectangle, the orientation tables and the clear colour that every surface uses.
#include "video/present/surface_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "video/present/video_surface.h"

namespace quorix::video {
namespace {

struct LetterboxCase {
  const char* name;
  std::int32_t picture_width, picture_height;
  std::int32_t window_width, window_height;
  Orientation orientation;
  // Given as x, y, width, height in window pixels, with y counted from the top bar.
  ViewportRect expected;
};

// A bar is half of what the fitted side leaves free, rounded down: 640x480 in 1280x720 is 720 *
// 4/3 = 960 wide and leaves 320, so x is 160; 641 in a window 800 wide leaves 159, so x is 79. In
// the two extreme rows the short side rounds to 0 and is raised to 1, yet the offset is still that
// of a side of 0: 720 / 2 = 360, not 719 / 2 = 359.
const LetterboxCase kLetterboxCases[] = {
    {"same_aspect_fills_the_window", 1920, 1080, 1280, 720, {}, {0, 0, 1280, 720}},
    // 720 * 16/9 = 1280 fits; a square window is limited by its width instead: 1000 / (16/9) =
    // 562.5, which rounds to the even 562 and leaves 219 pixels above and below.
    {"wide_picture_in_square_window", 1920, 1080, 1000, 1000, {}, {0, 219, 1000, 562}},
    {"four_by_three_gets_side_bars", 640, 480, 1280, 720, {}, {160, 0, 960, 720}},
    // On its side the picture has aspect 0.5625: 720 * 0.5625 = 405, made even to 404.
    {"quarter_turn_swaps_the_aspect", 1920, 1080, 1280, 720, {1, 90, 0, 0}, {438, 0, 404, 720}},
    {"three_quarter_turn_swaps_too", 1920, 1080, 1280, 720, {1, 270, 0, 0}, {438, 0, 404, 720}},
    // Without orientation value 1 a rotation leaves the aspect ratio alone.
    {"rotation_without_orientation_value_keeps_aspect",
     1920,
     1080,
     1280,
     720,
     {0, 90, 0, 0},
     {0, 0, 1280, 720}},
    {"half_turn_keeps_aspect", 640, 480, 1280, 720, {1, 180, 0, 0}, {160, 0, 960, 720}},
    {"empty_picture", 0, 0, 1280, 720, {}, {0, 0, 0, 0}},
    {"negative_picture_height", 640, -480, 1280, 720, {}, {0, 0, 0, 0}},
    // Odd computed widths lose bit 0 (the window side keeps its odd size).
    {"odd_fit_is_made_even", 1001, 1000, 801, 601, {}, {99, 0, 602, 601}},
    {"window_side_may_stay_odd", 1920, 1080, 999, 1000, {}, {0, 219, 999, 562}},
    // A computed side equal to the picture's or the window's stays odd: nothing is scaled on
    // that axis, and clearing bit 0 would drop the picture's last column or row.
    {"odd_picture_in_a_window_of_its_size", 641, 361, 641, 361, {}, {0, 0, 641, 361}},
    {"odd_picture_unscaled_between_side_bars", 641, 361, 800, 361, {}, {79, 0, 641, 361}},
    {"odd_picture_unscaled_between_top_and_bottom_bars", 641, 361, 641, 500, {}, {0, 69, 641, 361}},
    {"halved_picture_fills_an_odd_window", 1282, 722, 641, 361, {}, {0, 0, 641, 361}},
    {"odd_picture_on_its_side_in_a_window_of_that_size",
     641,
     361,
     361,
     641,
     {1, 90, 0, 0},
     {0, 0, 361, 641}},
    // Scaled on both axes: 1000 / (641 / 361) = 563.2 is still made even.
    {"odd_picture_scaled_is_made_even", 641, 361, 1000, 600, {}, {0, 19, 1000, 562}},
    // Degenerate windows never give a zero or negative rectangle and never overflow.
    {"zero_window", 1920, 1080, 0, 0, {}, {0, 0, 1, 1}},
    {"negative_window_counts_as_zero", 1920, 1080, -5, -5, {}, {0, 0, 1, 1}},
    {"extreme_wide_picture",
     std::numeric_limits<std::int32_t>::max(),
     1,
     1280,
     720,
     {},
     {0, 360, 1280, 1}},
    {"extreme_tall_picture",
     1,
     std::numeric_limits<std::int32_t>::max(),
     1280,
     720,
     {},
     {640, 0, 1, 720}},
};

class LetterboxTest : public ::testing::TestWithParam<LetterboxCase> {};

TEST_P(LetterboxTest, places_the_picture_in_the_largest_centred_rectangle) {
  const LetterboxCase& c = GetParam();
  EXPECT_EQ(ComputeLetterbox(c.picture_width, c.picture_height, c.window_width, c.window_height,
                             c.orientation),
            c.expected);
}

// The row's name becomes the suffix of the test name, so it has to be unique in its table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LetterboxTest, ::testing::ValuesIn(kLetterboxCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The surface's own member stores the rectangle and reports its size as the display size.
class RecordingSurface final : public VideoSurface {
 public:
  // The overrides do nothing and leave the members alone, so whatever the tests read from this
  // double was set by the VideoSurface base class or by the test itself.
  bool Init() override { return true; }
  void Release() override {}
  bool Clear() override { return true; }
  void UploadI420(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::int32_t,
                  std::int32_t) override {}
  void UploadNV12(const std::uint8_t*, const std::uint8_t*) override {}
  bool Draw() override { return true; }
};

TEST(ComputeViewport, stores_the_rectangle_and_reports_its_size) {
  RecordingSurface surface;
  surface.picture_width = 1920;
  surface.picture_height = 1080;
  surface.window_width = 1000;
  surface.window_height = 1000;
  // Neither -1 can be a valid result, so an output that was not written shows up as a failure.
  std::int32_t display_width = -1, display_height = -1;
  surface.ComputeViewport(&display_width, &display_height);
  EXPECT_EQ(surface.viewport, (ViewportRect{0, 219, 1000, 562}));
  // The display size is that of the picture's rectangle, not of the window: 1000x562 although the
  // window is 1000x1000.
  EXPECT_EQ(display_width, 1000);
  EXPECT_EQ(display_height, 562);

  // The same surface is used again on purpose: its viewport still holds the 1000x562 rectangle, so
  // the checks below pass only if an empty picture overwrites it with zeros.
  surface.picture_width = 0;
  surface.picture_height = 0;
  surface.ComputeViewport(&display_width, nullptr);  // outputs are optional
  EXPECT_EQ(surface.viewport, ViewportRect{});
  EXPECT_EQ(display_width, 0);
}

// The halves in the table are exact in binary, so each is a true tie and the results can be
// compared with EXPECT_EQ. 2.4999 and 2.5001 lie on either side of a tie and go to the nearest
// integer, 2 and 3. For -0.5 a result of negative zero would pass too, since it compares equal to
// 0.
TEST(RoundHalfToEven, halves_go_to_the_even_neighbour) {
  const struct {
    double in, out;
  } cases[] = {{562.5, 562}, {563.5, 564}, {404.5, 404}, {405.0, 405}, {0.5, 0},
               {1.5, 2},     {2.4999, 2},  {2.5001, 3},  {-0.5, 0},    {-1.5, -2}};
  for (const auto& c : cases) EXPECT_EQ(RoundHalfToEven(c.in), c.out) << c.in;
}

// Texture coordinates at bottom-left, top-left, bottom-right, top-right.
struct TableCase {
  const char* name;
  Orientation orientation;
  VertexTableId expected;
};

// The orientation's fields are the orientation value, the rotation in degrees, then the horizontal
// and the vertical mirror. The mirrors change the table only at 270 degrees: none gives the
// anticlockwise turn, a horizontal 1 alone gives the anti-diagonal, and the other combinations
// listed fall back to Upright.
const TableCase kTableCases[] = {
    {"upright", {0, 0, 0, 0}, VertexTableId::Upright},
    {"quarter_turn", {0, 90, 0, 0}, VertexTableId::Transposed},
    {"quarter_turn_mirrored", {1, 90, 1, 1}, VertexTableId::Transposed},
    {"half_turn", {0, 180, 0, 0}, VertexTableId::FlippedVertically},
    {"half_turn_mirrored", {0, 180, 1, 0}, VertexTableId::FlippedVertically},
    {"three_quarter_turn", {1, 270, 0, 0}, VertexTableId::QuarterTurnAnticlockwise},
    {"three_quarter_turn_mirrored_horizontally",
     {0, 270, 1, 0},
     VertexTableId::TransposedAntiDiagonal},
    {"three_quarter_turn_mirrored_vertically", {0, 270, 0, 1}, VertexTableId::Upright},
    {"three_quarter_turn_mirrored_both_ways", {0, 270, 1, 1}, VertexTableId::Upright},
    {"three_quarter_turn_with_unknown_mirror_value", {0, 270, 2, 0}, VertexTableId::Upright},
    {"mirror_alone_draws_upright", {0, 0, 1, 1}, VertexTableId::Upright},
    {"unknown_rotation", {1, 45, 0, 0}, VertexTableId::Upright},
    {"negative_rotation", {1, -90, 0, 0}, VertexTableId::Upright},
};

class VertexTableChoiceTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(VertexTableChoiceTest, picks_the_table_of_the_rotation_and_mirrors) {
  EXPECT_EQ(ChooseVertexTable(GetParam().orientation), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, VertexTableChoiceTest, ::testing::ValuesIn(kTableCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct TableContent {
  VertexTableId id;
  float uv[4][2];  // bottom-left, top-left, bottom-right, top-right
};

// Upright puts (0, 0) at the top-left vertex, so v grows downwards in the picture. Each row can be
// read from there: QuarterTurnAnticlockwise has (1, 0) at the top-left vertex, which brings the
// picture's top-right corner there, while Transposed keeps (0, 0) in place and swaps the top-right
// and bottom-left corners.
const TableContent kTableContents[] = {
    {VertexTableId::Upright, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
    {VertexTableId::Transposed, {{1, 0}, {0, 0}, {1, 1}, {0, 1}}},
    {VertexTableId::FlippedVertically, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
    {VertexTableId::QuarterTurnAnticlockwise, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
    {VertexTableId::TransposedAntiDiagonal, {{0, 1}, {1, 1}, {0, 0}, {1, 0}}},
};

TEST(VertexTables, hold_the_quad_corners_with_their_texture_coordinates) {
  // The corners are the same for all tables and come in the order of the uv rows; turning or
  // mirroring changes only the texture coordinates.
  const float positions[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  for (const TableContent& content : kTableContents) {
    const VertexTable& table = GetVertexTable(content.id);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(testing::Message()
                   << "table " << static_cast<int>(content.id) << " vertex " << i);
      EXPECT_EQ(table[i].x, positions[i][0]);
      EXPECT_EQ(table[i].y, positions[i][1]);
      EXPECT_EQ(table[i].z, 0.0f);
      EXPECT_EQ(table[i].u, content.uv[i][0]);
      EXPECT_EQ(table[i].v, content.uv[i][1]);
    }
  }
  // Four vertices of five 4-byte floats (x, y, z, u, v) make 4 * 5 * 4 = 80 bytes, which leaves no
  // room for padding or an extra member.
  EXPECT_EQ(sizeof(VertexTable), 80u);
  // The two triangles share the edge between vertices 1 and 2. Both run clockwise with y pointing
  // up, so the quad's halves face the same way; reordering one of them would turn it round.
  EXPECT_EQ(kQuadIndices, (std::array<std::uint32_t, 6>{0, 1, 2, 3, 2, 1}));
}

struct ColourCase {
  std::uint32_t argb;
  ClearColour expected;
};

TEST(BackgroundColour, converts_each_byte_to_a_unit_channel) {
  // The input has alpha in its top byte, the expected colour has it last. 0x1200FF34 has four
  // different bytes, so swapped channels cannot pass: alpha 0x12 is 18 / 255, red 0, green 0xFF is
  // 1 and blue 0x34 is 52 / 255.
  const ColourCase cases[] = {
      {0x80FF0000u, {1.0f, 0.0f, 0.0f, 128.0f / 255.0f}},
      {0xFF000000u, {0.0f, 0.0f, 0.0f, 1.0f}},
      {0x00000000u, {0.0f, 0.0f, 0.0f, 0.0f}},
      {0x1200FF34u, {0.0f, 1.0f, 52.0f / 255.0f, 18.0f / 255.0f}},
      {0xFFFFFFFFu, {1.0f, 1.0f, 1.0f, 1.0f}},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.argb);
    const ClearColour colour = ConvertBackgroundColour(c.argb);
    // EXPECT_FLOAT_EQ allows a few units in the last place, so dividing by 255 and multiplying by
    // its reciprocal would both pass.
    EXPECT_FLOAT_EQ(colour.red, c.expected.red);
    EXPECT_FLOAT_EQ(colour.green, c.expected.green);
    EXPECT_FLOAT_EQ(colour.blue, c.expected.blue);
    EXPECT_FLOAT_EQ(colour.alpha, c.expected.alpha);
  }
}

TEST(BackgroundColour, starts_opaque_black_and_follows_the_setter) {
  RecordingSurface surface;
  EXPECT_EQ(surface.background_colour(), 0xFF000000u);
  surface.set_background_colour(0x80FF0000u);
  EXPECT_EQ(surface.background_colour(), 0x80FF0000u);
  // These are defaults as well: the test has set neither member and has not called Init.
  EXPECT_EQ(surface.pixel_format, PixelFormat::NV12);
  EXPECT_FALSE(surface.initialised);
}

}  // namespace
}  // namespace quorix::video
