#include "core/decoder_choice.h"

namespace quorix::core {

namespace {

struct DecoderRow {
  std::string_view name;
  DecoderChoice choice;
};

constexpr DecoderRow kDecoders[] = {
    {"AMF_AV1", {1, 3}},   {"AMF_H264", {1, 1}},   {"MFX_AV1", {2, 3}}, {"MFX_H264", {2, 1}},
    {"NVDEC_AV1", {3, 3}}, {"NVDEC_H264", {3, 1}}, {"OpenH264", {6, 1}},
};

}  // namespace

DecoderChoice ChooseDecoder(std::string_view codec_name) {
  for (const DecoderRow& row : kDecoders) {
    if (row.name == codec_name) return row.choice;
  }
  return {};
}

const VideoCodecGpuEntry* FindDecoderGpu(const std::vector<VideoCodecEntry>& entries,
                                         std::string_view codec_name, unsigned short index) {
  for (const VideoCodecEntry& entry : entries) {
    if (entry.id == codec_name && entry.gpus.size() > index) return &entry.gpus[index];
  }
  return nullptr;
}

}  // namespace quorix::core
