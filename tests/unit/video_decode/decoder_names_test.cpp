// The decoder names an application may choose, and what each selects.
#include "video/decode/decoder_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

namespace quorix::video {
namespace {

struct NameCase {
  const char* name;
  DecoderKind kind;
  VideoCodecType codec;
};

TEST(DecoderNames, each_codec_id_selects_its_back_end_and_codec) {
  const NameCase cases[] = {
      {"AMF_AV1", DecoderKind::AMF, VideoCodecType::AV1},
      {"AMF_H264", DecoderKind::AMF, VideoCodecType::H264},
      {"MFX_AV1", DecoderKind::MFX, VideoCodecType::AV1},
      {"MFX_H264", DecoderKind::MFX, VideoCodecType::H264},
      {"NVDEC_AV1", DecoderKind::NVDEC, VideoCodecType::AV1},
      {"NVDEC_H264", DecoderKind::NVDEC, VideoCodecType::H264},
      {"OpenH264", DecoderKind::OpenH264, VideoCodecType::H264},
      {"DAV1D_AV1", DecoderKind::Dav1d, VideoCodecType::AV1},
  };
  for (const NameCase& c : cases) {
    const DecoderChoice choice = ChooseDecoder(c.name);
    EXPECT_EQ(choice.kind, c.kind) << c.name;
    EXPECT_EQ(choice.codec, c.codec) << c.name;
  }
  EXPECT_EQ(DecoderNames().size(), std::size(cases));
}

TEST(DecoderNames, anything_else_selects_no_decoder_and_no_codec) {
  const char* const unknown[] = {
      "",      "openh264",   "OPENH264", "OpenH264 ", " OpenH264", "OpenH26", "OpenH2644",
      "NVDEC", "NVDEC_HEVC", "AMF_H265", "MFX_AV1\n", "dav1d_AV1", "DAV1D",   "DAV1D_H264",
  };
  for (const char* name : unknown) {
    const DecoderChoice choice = ChooseDecoder(name);
    EXPECT_EQ(choice.kind, DecoderKind::None) << '"' << name << '"';
    EXPECT_EQ(choice.codec, VideoCodecType::None) << '"' << name << '"';
  }
  EXPECT_EQ(ChooseDecoder(nullptr).kind, DecoderKind::None);
}

TEST(DecoderNames, an_unterminated_name_field_is_not_read_past_its_capacity) {
  // A full field without a terminator: the lookup must stop at the field's end (ASan checks the
  // bytes behind it are never touched) and choose nothing.
  auto field = std::make_unique<char[]>(kDecoderNameCapacity);
  std::fill_n(field.get(), kDecoderNameCapacity, 'O');
  EXPECT_EQ(ChooseDecoder(field.get()).kind, DecoderKind::None);

  // The longest name that still fits with its terminator is looked at whole.
  std::string longest(kDecoderNameCapacity - 1, 'x');
  EXPECT_EQ(ChooseDecoder(longest.c_str()).kind, DecoderKind::None);
}

}  // namespace
}  // namespace quorix::video
