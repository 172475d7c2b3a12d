// Picture size from sequence parameter sets: hand-built ones with each field visible, and the
// ones libx264 writes for clips made at test time.
#include "video/decode/bitstream/sps_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bit_writer.h"
#include "h264_clip.h"

namespace quorix::video {
namespace {

using testing::BitWriter;

// The fields of seq_parameter_set_data() that shape the bits up to vui_parameters_present_flag.
struct SpsFields {
  std::uint32_t profile_idc = 66;
  std::uint32_t level_idc = 40;
  // High profiles only.
  std::uint32_t chroma_format_idc = 1;
  std::uint32_t separate_colour_plane = 0;
  // Per scaling list: empty = not present; otherwise the delta_scale values to write.
  std::vector<std::vector<std::int32_t>> scaling_lists;
  std::uint32_t pic_order_cnt_type = 0;
  std::vector<std::int32_t> offsets_for_ref_frame;  // pic_order_cnt_type 1
  // Coded as one less than the count, so the default 0 is one macroblock column, 16 pixels wide.
  std::uint64_t width_in_mbs_minus1 = 0;
  // A map unit is one macroblock row when frame_mbs_only is 1 and two rows when it is 0. The value
  // 33 with frame_mbs_only 0 therefore means 34 x 2 x 16 = 1088 rows.
  std::uint64_t height_in_map_units_minus1 = 0;
  std::uint32_t frame_mbs_only = 1;
  bool cropping = false;
  // Counted in crop units, not pixels. In 4:2:0 a unit is 2 pixels across and 2 rows down, or 4
  // rows down when frame_mbs_only is 0.
  std::uint64_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};

// For these profiles the syntax puts the chroma format, bit depths and scaling lists right after
// the parameter set id. A wrong answer here would shift every field that follows.
bool IsHighProfile(std::uint32_t profile) {
  return profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 ||
         profile == 83 || profile == 86 || profile == 118;
}

// The RBSP after the NAL header; *vui_bit receives the position of vui_parameters_present_flag.
std::vector<std::uint8_t> BuildSps(const SpsFields& f, int* vui_bit = nullptr) {
  BitWriter w;
  // After the profile come eight bits of constraint flags and reserved bits, of which just the
  // first is set, then the level and parameter set id 0.
  w.U(8, f.profile_idc).U(1, 1).U(4, 0).U(1, 0).U(2, 0).U(8, f.level_idc).Ue(0);
  if (IsHighProfile(f.profile_idc)) {
    w.Ue(f.chroma_format_idc);
    if (f.chroma_format_idc == 3) w.U(1, f.separate_colour_plane);
    // Both bit depths are 8 (coded as 0), and the transform bypass flag is off.
    w.Ue(0).Ue(0).U(1, 0);
    // The syntax gives no list count: a reader expects 8 lists, or 12 when chroma_format_idc is 3.
    // A non-empty scaling_lists must have exactly that many entries, or later fields would be
    // taken for list flags.
    w.U(1, f.scaling_lists.empty() ? 0 : 1);
    for (const std::vector<std::int32_t>& list : f.scaling_lists) {
      w.U(1, list.empty() ? 0 : 1);
      // Deltas are written as given, with no check for next_scale. The caller has to end a list
      // where the running value reaches 0, or supply all 16 or 64 deltas.
      for (std::int32_t delta : list) w.Se(delta);
    }
  }
  w.Ue(0);  // log2_max_frame_num_minus4
  // Type 2 has no fields of its own, so neither branch below writes anything for it.
  w.Ue(f.pic_order_cnt_type);
  if (f.pic_order_cnt_type == 0) {
    w.Ue(2);
  } else if (f.pic_order_cnt_type == 1) {
    // The two fixed signed offsets, -1 and 3, make the reader step over both signs before it
    // reaches the cycle length.
    w.U(1, 0).Se(-1).Se(3).Ue(f.offsets_for_ref_frame.size());
    for (std::int32_t offset : f.offsets_for_ref_frame) w.Se(offset);
  }
  w.Ue(1).U(1, 0);  // max_num_ref_frames, gaps_in_frame_num_value_allowed_flag
  w.Ue(f.width_in_mbs_minus1).Ue(f.height_in_map_units_minus1).U(1, f.frame_mbs_only);
  if (f.frame_mbs_only == 0) w.U(1, 1);  // mb_adaptive_frame_field_flag
  w.U(1, 1);                             // direct_8x8_inference_flag
  w.U(1, f.cropping ? 1 : 0);
  if (f.cropping) w.Ue(f.crop_left).Ue(f.crop_right).Ue(f.crop_top).Ue(f.crop_bottom);
  // Taken before the flag is written, so it is the zero-based index of the flag's bit. The
  // truncation test relies on that.
  if (vui_bit != nullptr) *vui_bit = w.bit_count();
  w.U(1, 0);  // vui_parameters_present_flag
  w.U(1, 1);  // rbsp_stop_one_bit
  return w.Bytes();
}

// 68 rows of 16 give 1088, and 4 crop units of 2 rows take off 8, leaving 1080.
SpsFields Progressive1080() {
  SpsFields f;
  f.width_in_mbs_minus1 = 119;        // 120 macroblock columns
  f.height_in_map_units_minus1 = 67;  // 68 rows
  f.cropping = true;
  f.crop_bottom = 4;  // 8 rows
  return f;
}

// The same picture as Progressive1080(), reached by field arithmetic: 34 x 2 x 16 = 1088 rows,
// less 8.
SpsFields Field1080() {
  SpsFields f;
  f.profile_idc = 100;
  f.width_in_mbs_minus1 = 119;
  f.height_in_map_units_minus1 = 33;  // 34 field macroblock rows
  f.frame_mbs_only = 0;
  f.cropping = true;
  f.crop_bottom = 2;  // 2 x 4 rows
  return f;
}

// Deltas that keep next_scale off 0 for a whole list of `entries`.
std::vector<std::int32_t> FullList(int entries, std::int32_t delta) {
  // The running value starts at 8 and wraps modulo 256. A delta of 1 over 16 entries climbs to 24;
  // a delta of -3 goes 8, 5, 2, 255 and so steps past 0. A delta such as -2 would hit 0 after four
  // entries and break the list.
  return std::vector<std::int32_t>(static_cast<std::size_t>(entries), delta);
}

// Width and height are the expected result after cropping, in pixels.
struct SpsCase {
  const char* name;
  SpsFields fields;
  std::int32_t width;
  std::int32_t height;
};

std::vector<SpsCase> ValidCases() {
  std::vector<SpsCase> cases;
  cases.push_back({"progressive_1920x1080", Progressive1080(), 1920, 1080});
  cases.push_back({"field_coded_1920x1080", Field1080(), 1920, 1080});

  SpsFields qcif;
  qcif.width_in_mbs_minus1 = 10;
  qcif.height_in_map_units_minus1 = 8;
  cases.push_back({"uncropped_176x144", qcif, 176, 144});

  SpsFields cropped = qcif;
  cropped.width_in_mbs_minus1 = 11;
  cropped.height_in_map_units_minus1 = 9;
  cropped.cropping = true;
  // Both sides of each axis count: (1 + 6) x 2 = 14 columns and (3 + 4) x 2 = 14 rows. The four
  // amounts differ, so a side that is missed or counted twice changes the size.
  cropped.crop_left = 1;
  cropped.crop_right = 6;
  cropped.crop_top = 3;
  cropped.crop_bottom = 4;
  cases.push_back({"crop_on_all_sides", cropped, 192 - 14, 160 - 14});

  // Scaling matrices: a list that ends early (next_scale reaches 0 after one delta), full 4x4
  // and 8x8 lists, and absent lists, all of which must be skipped bit-exactly.
  SpsFields scaled = Progressive1080();
  // Needed for the lists to be written at all, as BuildSps() leaves them out for the default
  // profile 66.
  scaled.profile_idc = 100;
  // The first six are 4x4 lists of up to 16 deltas, the last two 8x8 lists of up to 64.
  scaled.scaling_lists = {{-8}, FullList(16, 1), {},      FullList(16, -3), {},
                          {},   FullList(64, 2), {5, -13}};
  // {5, -13}: 8 -> 13 -> 0, so only two deltas are coded for that 8x8 list.
  cases.push_back({"scaling_matrices", scaled, 1920, 1080});

  SpsFields poc1 = qcif;
  poc1.pic_order_cnt_type = 1;
  // Mixed signs and code lengths: 4 and -4 take 7 bits each, 100 takes 15.
  poc1.offsets_for_ref_frame = {4, -4, 100};
  cases.push_back({"pic_order_cnt_type_1", poc1, 176, 144});

  SpsFields poc2 = qcif;
  poc2.pic_order_cnt_type = 2;
  cases.push_back({"pic_order_cnt_type_2", poc2, 176, 144});

  // 4:4:4 carries twelve scaling lists and crops in whole pixels.
  SpsFields yuv444 = qcif;
  yuv444.profile_idc = 244;
  yuv444.chroma_format_idc = 3;
  // Again six 4x4 lists come first, so the full list at index 9 and the short one at index 11 are
  // both 8x8.
  yuv444.scaling_lists = {{}, {}, {}, {}, {}, {}, {}, {}, {}, FullList(64, 1), {}, {-8}};
  yuv444.cropping = true;
  yuv444.crop_right = 3;
  yuv444.crop_bottom = 1;
  cases.push_back({"yuv444_twelve_lists", yuv444, 173, 143});

  // 4:2:2 crops 2 pixels across but 1 row down.
  SpsFields yuv422 = qcif;
  yuv422.profile_idc = 122;
  yuv422.chroma_format_idc = 2;
  yuv422.cropping = true;
  yuv422.crop_right = 3;
  yuv422.crop_bottom = 3;
  cases.push_back({"yuv422", yuv422, 170, 141});

  SpsFields mono = qcif;
  mono.profile_idc = 100;
  // Without chroma planes the crop unit is a single pixel each way, hence 175 x 143.
  mono.chroma_format_idc = 0;
  mono.cropping = true;
  mono.crop_left = 1;
  mono.crop_top = 1;
  cases.push_back({"monochrome", mono, 175, 143});
  return cases;
}

TEST(ReadSpsSize, gives_the_cropped_picture_size_of_each_layout) {
  for (const SpsCase& c : ValidCases()) {
    const std::vector<std::uint8_t> rbsp = BuildSps(c.fields);
    // Reading starts at bit 0 because BuildSps() leaves out the NAL header.
    BitReader reader{rbsp.data(), static_cast<std::uint16_t>(rbsp.size()), 0};
    // Starting from -1 exposes a result that was never written.
    std::int32_t width = -1;
    std::int32_t height = -1;
    EXPECT_TRUE(ReadSpsSize(reader, &width, &height)) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
  }
}

TEST(ReadSpsSize, either_result_may_be_left_out) {
  const std::vector<std::uint8_t> rbsp = BuildSps(Field1080());
  std::int32_t height = 0;
  BitReader reader{rbsp.data(), static_cast<std::uint16_t>(rbsp.size()), 0};
  EXPECT_TRUE(ReadSpsSize(reader, nullptr, &height));
  EXPECT_EQ(height, 1080);
  std::int32_t width = 0;
  // Rewound so that the next call starts at profile_idc again.
  reader.position = 0;
  EXPECT_TRUE(ReadSpsSize(reader, &width, nullptr));
  EXPECT_EQ(width, 1920);
  reader.position = 0;
  EXPECT_TRUE(ReadSpsSize(reader, nullptr, nullptr));
}

TEST(ReadSpsSize, a_parameter_set_cut_before_its_last_field_gives_no_size) {
  for (const SpsCase& c : ValidCases()) {
    int vui_bit = 0;
    const std::vector<std::uint8_t> rbsp = BuildSps(c.fields, &vui_bit);
    for (std::size_t cut = 0; cut < rbsp.size(); ++cut) {
      BitReader reader{rbsp.data(), static_cast<std::uint16_t>(cut), 0};
      std::int32_t width = -1;
      std::int32_t height = -1;
      // The first `cut` bytes hold bits 0 to cut x 8 - 1, and the flag must be among them. With
      // the flag at bit 40, five bytes are too few and six are enough.
      const bool whole = static_cast<int>(cut * 8) > vui_bit;
      EXPECT_EQ(ReadSpsSize(reader, &width, &height), whole) << c.name << " cut at " << cut;
      if (!whole) {
        // A failed read has to overwrite the -1 with 0, not leave the outputs alone.
        EXPECT_EQ(width, 0) << c.name << " cut at " << cut;
        EXPECT_EQ(height, 0) << c.name << " cut at " << cut;
      }
    }
  }
}

TEST(ReadSpsSize, counts_and_sizes_no_real_stream_has_give_no_size) {
  struct BadCase {
    const char* name;
    SpsFields fields;
  };
  std::vector<BadCase> cases;
  SpsFields f = Progressive1080();
  f.crop_bottom = 544;  // 2 x 544 rows: the whole height
  cases.push_back({"crop_swallows_height", f});
  f = Progressive1080();
  // Doubled into pixels this is 4294967294, which no longer fits a signed 32-bit integer.
  f.crop_left = 0x7FFFFFFF;  // a crop far larger than any picture, without overflow
  cases.push_back({"huge_crop", f});
  f = Progressive1080();
  // In 32-bit arithmetic the product would wrap, so the limit has to be checked on a wider value
  // or before multiplying.
  f.width_in_mbs_minus1 = 0xFFFFFFFEu;  // (2^32 - 1) x 16 pixels
  cases.push_back({"huge_width", f});
  f = Progressive1080();
  f.height_in_map_units_minus1 = 1024;  // 16400 rows, above every level
  cases.push_back({"height_above_limit", f});
  f = Progressive1080();
  f.pic_order_cnt_type = 1;
  f.offsets_for_ref_frame.assign(256, 1);  // one more than the syntax allows
  cases.push_back({"poc_cycle_too_long", f});
  f = Progressive1080();
  // A high profile is required here, otherwise chroma_format_idc would not be written and the set
  // would be valid.
  f.profile_idc = 100;
  f.chroma_format_idc = 4;
  cases.push_back({"chroma_format_out_of_range", f});

  for (const BadCase& c : cases) {
    const std::vector<std::uint8_t> rbsp = BuildSps(c.fields);
    BitReader reader{rbsp.data(), static_cast<std::uint16_t>(rbsp.size()), 0};
    std::int32_t width = -1;
    std::int32_t height = -1;
    EXPECT_FALSE(ReadSpsSize(reader, &width, &height)) << c.name;
    EXPECT_EQ(width, 0) << c.name;
    EXPECT_EQ(height, 0) << c.name;
  }

  // The largest accepted side still passes.
  f = Progressive1080();
  // The comparison below holds only while the limit is a multiple of 16, since the width is coded
  // in whole macroblocks.
  f.width_in_mbs_minus1 = kMaxSpsPictureSide / 16 - 1;
  f.crop_bottom = 0;
  const std::vector<std::uint8_t> rbsp = BuildSps(f);
  BitReader reader{rbsp.data(), static_cast<std::uint16_t>(rbsp.size()), 0};
  std::int32_t width = 0;
  EXPECT_TRUE(ReadSpsSize(reader, &width, nullptr));
  EXPECT_EQ(width, kMaxSpsPictureSide);
}

TEST(RemoveEmulationPrevention, drops_the_03_after_two_zeros_and_respects_capacity) {
  // The 03 bytes at indices 3, 7 and 10 each follow two zeros and go. The one at index 11 stays
  // because the removed byte ends the run of zeros, and the last stays because just one zero
  // precedes it.
  const std::vector<std::uint8_t> escaped = {0x11, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00,
                                             0x03, 0x00, 0x00, 0x03, 0x03, 0x00, 0x03};
  const std::vector<std::uint8_t> plain = {0x11, 0x00, 0x00, 0x01, 0x00, 0x00,
                                           0x00, 0x00, 0x03, 0x00, 0x03};
  std::vector<std::uint8_t> out(32, 0xEE);
  const std::size_t n = RemoveEmulationPrevention(escaped.data(), escaped.size(), out.data(), 32);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(n)), plain);

  // One byte larger than the capacity passed below, so the fourth byte acts as a guard.
  std::vector<std::uint8_t> small(4, 0xEE);
  EXPECT_EQ(RemoveEmulationPrevention(escaped.data(), escaped.size(), small.data(), 3), 3u);
  EXPECT_EQ(small[3], 0xEE);  // nothing written beyond the capacity
}

TEST(ReadSpsSizeFromNal, accepts_either_start_code_and_rejects_other_units) {
  const std::vector<std::uint8_t> rbsp = BuildSps(Progressive1080());
  // The low five bits of the header give the unit type: 0x67 and 0x27 are both type 7 and differ
  // only in reference priority. The last prefix has no start code at all.
  for (const std::vector<std::uint8_t>& prefix :
       {std::vector<std::uint8_t>{0, 0, 0, 1, 0x67}, std::vector<std::uint8_t>{0, 0, 1, 0x67},
        std::vector<std::uint8_t>{0x27}}) {
    std::vector<std::uint8_t> nal = prefix;
    nal.insert(nal.end(), rbsp.begin(), rbsp.end());
    std::int32_t width = 0, height = 0;
    EXPECT_TRUE(ReadSpsSizeFromNal(nal.data(), nal.size(), &width, &height));
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
  }
  // Type 8 with the same valid payload, so only the header can cause the refusal.
  std::vector<std::uint8_t> pps = {0, 0, 0, 1, 0x68};
  pps.insert(pps.end(), rbsp.begin(), rbsp.end());
  std::int32_t width = -1, height = -1;
  EXPECT_FALSE(ReadSpsSizeFromNal(pps.data(), pps.size(), &width, &height));
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  // The unit ends before its header byte.
  const std::uint8_t start_code_only[] = {0, 0, 0, 1};
  EXPECT_FALSE(ReadSpsSizeFromNal(start_code_only, sizeof start_code_only, &width, &height));
  EXPECT_FALSE(ReadSpsSizeFromNal(nullptr, 10, &width, &height));
}

// What libx264 writes, across profiles and coding modes; its SPS also carries emulation-
// prevention bytes.
TEST(ReadSpsSizeFromNal, reads_the_size_from_the_sps_of_encoded_clips) {
  const testing::ClipSpec specs[] = {
      {320, 240, 1, 10},
      {176, 144, 1, 10},
      {178, 146, 1, 10},
      {1920, 1080, 1, 10},
      {1280, 720, 1, 10, "high", "cqm=jvt"},        // scaling matrices
      {1920, 1080, 2, 10, "high", "interlaced=1"},  // field coding
      {720, 576, 2, 10, "main", "interlaced=1"},
  };
  for (const testing::ClipSpec& spec : specs) {
    std::optional<testing::H264Clip> clip = testing::MakeH264Clip(spec);
    // Leaves the whole test, so the remaining clips are not tried either.
    if (!clip) GTEST_SKIP() << "ffmpeg is not installed";
    SCOPED_TRACE(std::to_string(spec.width) + "x" + std::to_string(spec.height) + " " +
                 spec.profile + " " + spec.x264_params);
    // Without this, a clip with no type 7 unit would pass with nothing checked.
    bool found = false;
    for (const std::vector<std::uint8_t>& unit : testing::SplitAnnexB(clip->stream)) {
      if (testing::NalType(unit) != 7) continue;
      found = true;
      std::int32_t width = 0, height = 0;
      EXPECT_TRUE(ReadSpsSizeFromNal(unit.data(), unit.size(), &width, &height));
      EXPECT_EQ(width, spec.width);
      EXPECT_EQ(height, spec.height);
    }
    EXPECT_TRUE(found) << "no SPS in the clip";
  }
}

}  // namespace
}  // namespace quorix::video
