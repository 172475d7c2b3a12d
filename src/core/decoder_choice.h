// How Play finds the GPU the video decoder is created on: the entry of the codec list for the
// chosen decoder name and GPU index. (The name itself becomes a back-end kind and compression
// format through quorix::video::ChooseDecoder.) Pure, used on the application's thread.
#pragma once

#include "video/decode/video_codec_entry.h"

#include <string_view>
#include <vector>

namespace quorix::core {

// The first entry named `codec_name` whose GPU list has more than `index` entries, and that
// entry's GPU at `index`; null when none qualifies (the decoder then keeps its previous adapter).
const VideoCodecGpuEntry* FindDecoderGpu(const std::vector<VideoCodecEntry>& entries,
                                         std::string_view codec_name, unsigned short index);

}  // namespace quorix::core
