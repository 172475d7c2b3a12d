/*
 * Scans the codec list in order and returns a pointer into the caller's own entries.
 */
#include "core/decoder_choice.h"

namespace quorix::core {

const VideoCodecGpuEntry* FindDecoderGpu(const std::vector<VideoCodecEntry>& entries,
                                         std::string_view codec_name, unsigned short index) {
  for (const VideoCodecEntry& entry : entries) {
    // With two GPUs, index 1 passes but 2 moves on to later entries.
    if (entry.id == codec_name && entry.gpus.size() > index) return &entry.gpus[index];
  }
  return nullptr;
}

}  // namespace quorix::core
