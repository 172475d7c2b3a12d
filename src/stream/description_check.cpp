#include "stream/description_check.h"

#include <cstring>

namespace quorix::stream {

namespace {

bool InRange(std::int64_t value, std::int64_t max) { return value >= 0 && value <= max; }

bool Named(const MediaRecord& m, const char* name) {
  return std::strcmp(m.encoding_name.data(), name) == 0;
}

// What reception can take: Opus sound, H.264 or AV1 pictures.
bool Receivable(const MediaRecord& m) {
  if (m.media_type == kMediaTypeAudio) return Named(m, "opus");
  if (m.media_type == kMediaTypeVideo) return Named(m, "H264") || Named(m, "AV1");
  return false;
}

}  // namespace

DescriptionCheck CheckDescription(const SessionDescription& d) {
  if (d.has_duration && !InRange(d.duration_ms, kMaxRecordingDurationMs)) {
    return DescriptionCheck::kOutOfRange;
  }
  for (const std::int64_t ticks :
       {d.audio_presentation_start, d.video_presentation_start, d.audio_range_start,
        d.video_range_start, d.audio_range_end, d.video_range_end}) {
    if (!InRange(ticks, kMaxTimelineTicks)) return DescriptionCheck::kOutOfRange;
  }
  if (d.media_count == 0) return DescriptionCheck::kNoUsableStream;
  for (std::size_t i = 0; i < d.media_count && i < d.media.size(); ++i) {
    const MediaRecord& m = d.media[i];
    // A damaged m= line (an unknown media, an encoding nobody can decode) would leave the session
    // connected without the stream it was asked for.
    if (!Receivable(m)) return DescriptionCheck::kNoUsableStream;
    if (!InRange(m.initial_packet_index, kMaxPacketIndex)) return DescriptionCheck::kOutOfRange;
  }
  return DescriptionCheck::kUsable;
}

}  // namespace quorix::stream
