#include "video/decode/bitstream/sps_reader.h"

#include "video/decode/bitstream/h264_nal_types.h"

namespace quorix::video {

namespace {

// The profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool HasChromaInfo(std::uint32_t profile_idc) {
  switch (profile_idc) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
      return true;
    default:
      return false;
  }
}

// scaling_list(): only its length in bits matters here.
void SkipScalingList(BitReader& reader, int entries) {
  std::int64_t last_scale = 8;
  std::int64_t next_scale = 8;
  for (int j = 0; j < entries; ++j) {
    if (next_scale != 0) {
      const std::int64_t delta_scale = ReadSe(reader);
      next_scale = ((last_scale + delta_scale) % 256 + 256) % 256;
    }
    if (next_scale != 0) last_scale = next_scale;
  }
}

// Largest num_ref_frames_in_pic_order_cnt_cycle a conforming stream may carry; a larger count
// would make a corrupt SPS loop for billions of reads.
constexpr std::uint32_t kMaxRefFramesInPocCycle = 255;

bool Fail(std::int32_t* width, std::int32_t* height) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  return false;
}

}  // namespace

bool ReadSpsSize(BitReader& reader, std::int32_t* width, std::int32_t* height) {
  const std::uint32_t profile_idc = ReadBits(reader, 8);
  ReadBits(reader, 1);  // constraint_set0_flag
  ReadBits(reader, 4);  // constraint_set1_flag .. constraint_set4_flag
  ReadBits(reader, 1);  // constraint_set5_flag
  ReadBits(reader, 2);  // reserved_zero_2bits
  ReadBits(reader, 8);  // level_idc
  ReadUe(reader);       // seq_parameter_set_id

  std::uint32_t chroma_format_idc = 1;  // 4:2:0 unless the profile says otherwise
  std::uint32_t separate_colour_plane = 0;
  if (HasChromaInfo(profile_idc)) {
    chroma_format_idc = ReadUe(reader);
    if (chroma_format_idc > 3) return Fail(width, height);
    if (chroma_format_idc == 3) separate_colour_plane = ReadBit(reader);
    ReadUe(reader);              // bit_depth_luma_minus8
    ReadUe(reader);              // bit_depth_chroma_minus8
    ReadBit(reader);             // qpprime_y_zero_transform_bypass_flag
    if (ReadBit(reader) != 0) {  // seq_scaling_matrix_present_flag
      // 4:4:4 carries two more 8x8 lists per colour component.
      const int lists = chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        if (ReadBit(reader) != 0) SkipScalingList(reader, i < 6 ? 16 : 64);
      }
    }
  }

  ReadUe(reader);  // log2_max_frame_num_minus4
  const std::uint32_t pic_order_cnt_type = ReadUe(reader);
  if (pic_order_cnt_type == 0) {
    ReadUe(reader);  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pic_order_cnt_type == 1) {
    ReadBit(reader);  // delta_pic_order_always_zero_flag
    ReadSe(reader);   // offset_for_non_ref_pic
    ReadSe(reader);   // offset_for_top_to_bottom_field
    const std::uint32_t cycle = ReadUe(reader);
    if (cycle > kMaxRefFramesInPocCycle) return Fail(width, height);
    for (std::uint32_t i = 0; i < cycle; ++i) ReadSe(reader);  // offset_for_ref_frame
  }

  ReadUe(reader);   // max_num_ref_frames
  ReadBit(reader);  // gaps_in_frame_num_value_allowed_flag
  const std::int64_t width_in_mbs = static_cast<std::int64_t>(ReadUe(reader)) + 1;
  const std::int64_t height_in_map_units = static_cast<std::int64_t>(ReadUe(reader)) + 1;
  const std::int64_t frame_mbs_only = ReadBit(reader);
  if (frame_mbs_only == 0) ReadBit(reader);  // mb_adaptive_frame_field_flag
  ReadBit(reader);                           // direct_8x8_inference_flag
  std::int64_t crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  if (ReadBit(reader) != 0) {  // frame_cropping_flag
    crop_left = ReadUe(reader);
    crop_right = ReadUe(reader);
    crop_top = ReadUe(reader);
    crop_bottom = ReadUe(reader);
  }
  // vui_parameters_present_flag is the last field read; if it is not inside the buffer, some
  // field before it was read past the end as zeros and the size cannot be trusted.
  if (BitReaderExhausted(reader)) return Fail(width, height);
  ReadBit(reader);

  // Crop offsets count in chroma samples (4:2:0 and 4:2:2 horizontally 2 pixels, 4:2:0
  // vertically 2), doubled vertically for field coding. Monochrome and separately coded colour
  // planes crop in whole pixels.
  const std::int64_t field_factor = 2 - frame_mbs_only;
  std::int64_t crop_unit_x = 1;
  std::int64_t crop_unit_y = field_factor;
  if (chroma_format_idc != 0 && separate_colour_plane == 0) {
    crop_unit_x = chroma_format_idc == 3 ? 1 : 2;
    crop_unit_y = (chroma_format_idc == 1 ? 2 : 1) * field_factor;
  }
  const std::int64_t w = width_in_mbs * 16 - crop_unit_x * (crop_left + crop_right);
  const std::int64_t h =
      field_factor * height_in_map_units * 16 - crop_unit_y * (crop_top + crop_bottom);
  if (w < 1 || h < 1 || w > kMaxSpsPictureSide || h > kMaxSpsPictureSide) {
    return Fail(width, height);
  }
  if (width != nullptr) *width = static_cast<std::int32_t>(w);
  if (height != nullptr) *height = static_cast<std::int32_t>(h);
  return true;
}

std::size_t RemoveEmulationPrevention(const std::uint8_t* in, std::size_t n, std::uint8_t* out,
                                      std::size_t capacity) {
  if (in == nullptr || out == nullptr) return 0;
  std::size_t written = 0;
  int zeros = 0;
  for (std::size_t i = 0; i < n && written < capacity; ++i) {
    const std::uint8_t byte = in[i];
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out[written++] = byte;
  }
  return written;
}

bool ReadSpsSizeFromNal(const std::uint8_t* nal, std::size_t size, std::int32_t* width,
                        std::int32_t* height) {
  if (nal == nullptr) return Fail(width, height);
  std::size_t offset = 0;
  if (size >= 4 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1) {
    offset = 4;
  } else if (size >= 3 && nal[0] == 0 && nal[1] == 0 && nal[2] == 1) {
    offset = 3;
  }
  if (offset >= size || H264NalType(nal[offset]) != kH264NalSps) return Fail(width, height);
  ++offset;  // NAL header
  // An SPS is a few dozen bytes; even one with full scaling matrices stays far below this.
  std::uint8_t rbsp[1024];
  const std::size_t length =
      RemoveEmulationPrevention(nal + offset, size - offset, rbsp, sizeof rbsp);
  BitReader reader{rbsp, static_cast<std::uint16_t>(length), 0};
  return ReadSpsSize(reader, width, height);
}

}  // namespace quorix::video
