/*
 * Walks the media records in order, filling the caller's descriptors and a fresh MediaReadiness,
 * so a media with no record comes back not ready while its descriptor keeps what it held.
 */
#include "stream/media_setup.h"

#include <cstring>

namespace quorix::stream {

MediaReadiness SetUpMedia(const SessionDescription& description, bool sdk_initialized,
                          StreamDescriptor& audio, StreamDescriptor& video) {
  MediaReadiness ready;
  // The second bound keeps a media_count above kMaxMediaRecords from indexing past the records.
  for (std::size_t i = 0; i < description.media_count && i < kMaxMediaRecords; ++i) {
    const MediaRecord& m = description.media[i];
    if (m.media_type == kMediaTypeVideo) {
      video.ssrc = m.ssrc;
      if (std::strcmp(m.crypto_suite.data(), kSrtpSuiteVideo) == 0) {
        // Cleared first because an earlier video record may have set it: with two, the later
        // decides.
        ready.video_ready = false;
        if (sdk_initialized) {
          ready.video_ready = video.srtp.Create(SrtpMediaKind::kVideo, m.ssrc, m.key_material,
                                                m.initial_packet_index);
        }
      } else {
        video.srtp.Release();
        // Plain RTP needs no SRTP session, so this holds even when sdk_initialized is false.
        ready.video_ready = true;
      }
    } else if (m.media_type == kMediaTypeAudio) {
      audio.ssrc = m.ssrc;
      ready.audio_ready = false;
      if (sdk_initialized) {
        ready.audio_ready = audio.srtp.Create(SrtpMediaKind::kAudio, m.ssrc, m.key_material,
                                              m.initial_packet_index);
      }
    }
  }
  return ready;
}

const char* AudioCodecText(const MediaRecord& record) {
  // The comparison is case-sensitive: "opus" gives "Opus", but "OPUS" gives the empty text.
  return std::strcmp(record.encoding_name.data(), "opus") == 0 ? "Opus" : "";
}

const char* VideoCodecText(const MediaRecord& record) {
  if (std::strcmp(record.encoding_name.data(), "AV1") == 0) return "AV1";
  if (std::strcmp(record.encoding_name.data(), "H264") == 0) return "H.264";
  return "";
}

}  // namespace quorix::stream
