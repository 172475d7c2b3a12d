// Turns a parsed session description into receive state: for each media record read, the SSRC
// goes to that media's stream descriptor and its SRTP receive session is made anew, and the
// media is marked ready. Also the codec texts the statistics report for the media.
//
// Thread: the network thread, which owns the stream descriptors and their SRTP sessions; they
// are used afterwards by the same thread for every received packet.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "stream/session_description.h"
#include "stream/srtp_receive_session.h"

namespace quorix::stream {

// One per media (audio, video), owned by the session object for its whole life.
struct StreamDescriptor {
  std::uint32_t ssrc = 0;
  SrtpReceiveSession srtp;  // inactive: none (or plain RTP for video, see SetUpMedia)
};

// What the session receives with, as the last description set it up: the media records by
// channel, the two stream descriptors and whether each media is ready. One per session object,
// for its whole life. The network thread alone writes it; the statistics thread reads the ready
// flags.
struct ReceiveState {
  std::array<MediaRecord, kMaxMediaRecords> media{};
  StreamDescriptor audio;
  StreamDescriptor video;

  bool audio_ready() const { return audio_ready_.load(std::memory_order_acquire); }
  bool video_ready() const { return video_ready_.load(std::memory_order_acquire); }
  void set_ready(bool audio_ready, bool video_ready) {
    audio_ready_.store(audio_ready, std::memory_order_release);
    video_ready_.store(video_ready, std::memory_order_release);
  }

 private:
  std::atomic<bool> audio_ready_{false};
  std::atomic<bool> video_ready_{false};
};

struct MediaReadiness {
  bool audio_ready = false;
  bool video_ready = false;
};

// For each record of `description`, in order:
//  - video: the SSRC goes to `video`. With the suite "AES_CM_128_HMAC_SHA1_80" a new session is
//    made (when `sdk_initialized`) and video is ready when that succeeds. With any other suite,
//    video is ready as plain RTP and any earlier session is released, so that a stale key is
//    never applied to unencrypted packets.
//  - audio: the SSRC goes to `audio`; when `sdk_initialized` a new session is made (the suite
//    is not checked) and audio is ready when that succeeds.
// A media whose session cannot be made stays not ready; its packets are dropped.
MediaReadiness SetUpMedia(const SessionDescription& description, bool sdk_initialized,
                          StreamDescriptor& audio, StreamDescriptor& video);

// "Opus" for the encoding name "opus", else empty.
const char* AudioCodecText(const MediaRecord& record);
// "AV1" for "AV1", "H.264" for "H264", else empty.
const char* VideoCodecText(const MediaRecord& record);

}  // namespace quorix::stream
