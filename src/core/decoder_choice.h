// How Play turns the application's decoder choice into what the video decoder is created from:
// the back-end kind and compression format for the decoder name, and the GPU entry for the
// chosen index. Pure functions over the context's values, used on the application's thread.
#pragma once

#include "core/video_codec_entry.h"

#include <string_view>
#include <vector>

namespace quorix::core {

struct DecoderChoice {
  int kind = 0;   // DecoderKind: 1 AMF, 2 MFX, 3 NVDEC, 6 OpenH264; 0 none
  int codec = 0;  // VideoCodecType: 1 H.264, 3 AV1; 0 none
};

// Exact, case-sensitive lookup of the decoder names; any other text, including empty, gives
// kind 0 and codec 0, so no back-end is created and the session plays sound only.
DecoderChoice ChooseDecoder(std::string_view codec_name);

// The first entry named `codec_name` whose GPU list has more than `index` entries, and that
// entry's GPU at `index`; null when none qualifies (the decoder then keeps its previous adapter).
const VideoCodecGpuEntry* FindDecoderGpu(const std::vector<VideoCodecEntry>& entries,
                                         std::string_view codec_name, unsigned short index);

}  // namespace quorix::core
