/*
 * Checks how a decoder name and a GPU index are resolved to one adapter when several list entries
 * share a name but hold different numbers of GPUs.
 */
#include "core/decoder_choice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorix::core {
namespace {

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

  // Index 1 passes over the first entry, which has one GPU, and gives luid 21, the second GPU of
  // the next entry. Index 2 fits neither.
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
