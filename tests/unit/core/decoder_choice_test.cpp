#include "core/decoder_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorix::core {
namespace {

struct NameCase {
  std::string name;
  int kind;
  int codec;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class DecoderName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DecoderName, MapsToKindAndCodec) {
  const DecoderChoice choice = ChooseDecoder(GetParam().name);
  EXPECT_EQ(choice.kind, GetParam().kind);
  EXPECT_EQ(choice.codec, GetParam().codec);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderName,
    ::testing::Values(NameCase{"AMF_AV1", 1, 3}, NameCase{"AMF_H264", 1, 1},
                      NameCase{"MFX_AV1", 2, 3}, NameCase{"MFX_H264", 2, 1},
                      NameCase{"NVDEC_AV1", 3, 3}, NameCase{"NVDEC_H264", 3, 1},
                      NameCase{"OpenH264", 6, 1},
                      // Anything else chooses no decoder at all.
                      NameCase{"openh264", 0, 0}, NameCase{"NVDEC_AV1 ", 0, 0},
                      NameCase{"NVDEC", 0, 0}, NameCase{"", 0, 0},
                      NameCase{std::string("OpenH264\0x", 10), 0, 0}));

TEST(DecoderGpu, TakesTheFirstEntryWithEnoughGpus) {
  std::vector<VideoCodecEntry> entries(3);
  entries[0].id = "NVDEC_H264";
  entries[0].gpus.resize(1);
  entries[0].gpus[0].luid = 10;
  entries[1].id = "NVDEC_H264";
  entries[1].gpus.resize(2);
  entries[1].gpus[0].luid = 20;
  entries[1].gpus[1].luid = 21;
  entries[2].id = "OpenH264";

  const struct {
    const char* name;
    unsigned short index;
    std::uint64_t luid;  // 0: none found
  } cases[] = {{"NVDEC_H264", 0, 10}, {"NVDEC_H264", 1, 21}, {"NVDEC_H264", 2, 0},
               {"OpenH264", 0, 0},    {"MFX_H264", 0, 0},    {"", 0, 0}};
  for (const auto& c : cases) {
    const VideoCodecGpuEntry* gpu = FindDecoderGpu(entries, c.name, c.index);
    if (c.luid == 0) {
      EXPECT_EQ(gpu, nullptr) << c.name << " " << c.index;
    } else {
      ASSERT_NE(gpu, nullptr) << c.name << " " << c.index;
      EXPECT_EQ(gpu->luid, c.luid);
    }
  }
}

}  // namespace
}  // namespace quorix::core
