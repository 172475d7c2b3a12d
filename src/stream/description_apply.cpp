// PullStream's side of a parsed session description: what it changes outside the parser (the
// session mode, the time ranges of both pipelines, the recording's duration, the media records,
// the stream descriptors with new SRTP receive sessions, the ready flags, the picture orientation
// and the H.264 parameter sets, handed to VideoRender in one call), and Publish media, which writes
// the codec data into the statistics record and reports it as Established.
//
// Thread: the network thread, between a successful parse and reception. VideoRender's
// presentation thread may still run a playback window meanwhile.
#include <algorithm>
#include <cstring>

#include "stream/media_setup.h"
#include "stream/pull_stream.h"

namespace quorix::stream {

namespace {

// A parameter set slot's bytes (start code included); empty when the slot holds none or claims
// more than it has.
std::span<const std::uint8_t> SlotBytes(const ParameterSetSlot& slot) {
  if (slot.size == 0 || slot.size > slot.bytes.size()) return {};
  return {slot.bytes.data(), slot.size};
}

void CopyText(const char* text, char* field, std::size_t capacity) {
  std::memset(field, 0, capacity);
  const std::size_t n = std::min(std::strlen(text), capacity - 1);
  std::memcpy(field, text, n);
}

}  // namespace

bool PullStream::ApplyDescription(const SessionDescription& description, bool sdk_initialized) {
  set_mode(description.mode);
  if (description.has_duration) window_.SetDuration(description.duration_ms);

  if (audio::AudioRender* audio = audio_.get()) {
    audio->set_running_position(description.audio_presentation_start);
    audio->set_audio_window_end(description.audio_range_end);
  }

  // The stream's records are rebuilt whole for every description: a record left from an earlier
  // session at an index this description does not use would otherwise still be selected by its
  // channel byte.
  auto& records = receive_.media;
  records.fill(MediaRecord{});
  for (std::size_t i = 0; i < description.media_count && i < records.size(); ++i) {
    const MediaRecord& m = description.media[i];
    if (m.media_type == kMediaTypeVideo || m.media_type == kMediaTypeAudio) records[i] = m;
  }

  const MediaReadiness ready =
      SetUpMedia(description, sdk_initialized, receive_.audio, receive_.video);

  if (video::VideoRender* video = video_.get()) {
    video::VideoSessionSetup setup;
    setup.presentation_start = description.video_presentation_start;
    setup.window_end = description.video_range_end;
    setup.has_video = description.has_video;
    setup.orientation =
        video::Orientation{description.orientation, description.rotation,
                           description.mirror_horizontal, description.mirror_vertical};
    setup.sps = SlotBytes(description.sequence_parameter_set);
    setup.pps = SlotBytes(description.picture_parameter_set);
    video->ApplySession(setup);
  }
  receive_.set_ready(ready.audio_ready, ready.video_ready);
  // Every announced stream must have its receive session: a stream left without one would never
  // play, and the session would idle connected.
  bool announced_audio = false, announced_video = false;
  for (const MediaRecord& m : records) {
    announced_audio = announced_audio || m.media_type == kMediaTypeAudio;
    announced_video = announced_video || m.media_type == kMediaTypeVideo;
  }
  if ((announced_audio && !ready.audio_ready) || (announced_video && !ready.video_ready)) {
    receive_.set_ready(false, false);
    return false;
  }
  return true;
}

void PullStream::PublishMedia() {
  const auto& records = receive_.media;
  UpdateStats(kStatsEstablished, true, [&records](StreamStatsRecord& record) {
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
  set_established(true);
}

}  // namespace quorix::stream
