#include "stream/description_apply.h"

#include <algorithm>
#include <cstring>

#include "stream/media_setup.h"
#include "stream/pull_stream.h"

namespace quorix::stream {

namespace {

// Copies a parameter set slot (start code included) into one of VideoRender's slots; a set that
// does not fit is left out rather than cut.
void CopyParameterSet(const ParameterSetSlot& from, std::uint8_t* to, std::size_t capacity,
                      std::int32_t* size) {
  std::memset(to, 0, capacity);
  *size = 0;
  if (from.size == 0 || from.size > capacity || from.size > from.bytes.size()) return;
  std::memcpy(to, from.bytes.data(), from.size);
  *size = static_cast<std::int32_t>(from.size);
}

void CopyText(const char* text, char* field, std::size_t capacity) {
  std::memset(field, 0, capacity);
  const std::size_t n = std::min(std::strlen(text), capacity - 1);
  std::memcpy(field, text, n);
}

}  // namespace

void ApplyDescription(const SessionDescription& description, bool sdk_initialized,
                      PullStream& stream) {
  stream.set_mode(description.mode);
  if (description.has_duration) stream.SetRecordingDuration(description.duration_ms);

  if (audio::AudioRender* audio = stream.audio_render()) {
    audio->set_running_position(description.audio_presentation_start);
    audio->set_audio_window_end(description.audio_range_end);
  }
  video::VideoRender* video = stream.video_render();
  if (video != nullptr) {
    video->running_position.store(description.video_presentation_start, std::memory_order_relaxed);
    video->video_window_end.store(description.video_range_end, std::memory_order_relaxed);
  }

  // The stream's records are rebuilt whole for every description: a record left from an earlier
  // session at an index this description does not use would otherwise still be selected by its
  // channel byte.
  auto& records = stream.media_records();
  records.fill(MediaRecord{});
  for (std::size_t i = 0; i < description.media_count && i < records.size(); ++i) {
    const MediaRecord& m = description.media[i];
    if (m.media_type == kMediaTypeVideo || m.media_type == kMediaTypeAudio) records[i] = m;
  }

  const MediaReadiness ready = SetUpMedia(description, sdk_initialized, stream.audio_descriptor(),
                                          stream.video_descriptor());

  if (video != nullptr && description.has_video) {
    video::VideoSessionDescription& block = video->description;
    block.orientation_value.store(description.orientation, std::memory_order_relaxed);
    block.rotation.store(description.rotation, std::memory_order_relaxed);
    block.mirror_horizontal.store(description.mirror_horizontal, std::memory_order_relaxed);
    block.mirror_vertical.store(description.mirror_vertical, std::memory_order_relaxed);
    CopyParameterSet(description.sequence_parameter_set, block.sps, sizeof block.sps,
                     &block.sps_size);
    CopyParameterSet(description.picture_parameter_set, block.pps, sizeof block.pps,
                     &block.pps_size);
  }
  stream.set_ready(ready.audio_ready, ready.video_ready);
}

void PublishMedia(PullStream& stream) {
  const auto& records = stream.media_records();
  stream.UpdateStats(kStatsEstablished, true, [&records](StreamStatsRecord& record) {
    for (const MediaRecord& m : records) {
      if (m.media_type == kMediaTypeAudio) {
        record.has_audio = 1;
        CopyText(AudioCodecText(m), record.audio.codec_name, sizeof record.audio.codec_name);
        record.audio.channels = m.channels;
        record.audio.sample_rate = m.clock_rate;
      } else if (m.media_type == kMediaTypeVideo) {
        record.has_video = 1;
        CopyText(VideoCodecText(m), record.video.codec_name, sizeof record.video.codec_name);
      }
    }
  });
  stream.set_established(true);
}

}  // namespace quorix::stream
