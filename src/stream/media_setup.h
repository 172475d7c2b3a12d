// Turns a parsed session description into receive state: for each media record read, the SSRC
// goes to that media's stream descriptor and its SRTP receive session is made anew, and the
// media is marked ready. Also the codec texts the statistics report for the media.
//
// Thread: the network thread, which owns the stream descriptors and their SRTP sessions; they
// are used afterwards by the same thread for every received packet.
#pragma once

#include <cstdint>

#include "stream/session_description.h"
#include "stream/srtp_receive_session.h"

namespace quorix::stream {

// One per media (audio, video), owned by the session object for its whole life.
struct StreamDescriptor {
  std::uint32_t ssrc = 0;
  SrtpReceiveSession srtp;  // inactive: none (or plain RTP for video, see SetUpMedia)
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
