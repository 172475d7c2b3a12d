// What the service serves and to whom: accounts (key and secret), live streams (id -> clip),
// recordings (playback id -> clip and duration), and the faults to inject. Read from a JSON file
// (--config) or the built-in default, which serves the built-in demo clip ("builtin:demo" as the
// video of an entry; see demo_clip.h) as live stream "demo" and as recording "demorecording"
// (20.5 s) under the account demo-key / demo-secret, with the development settings. A config
// looks like this (files relative to the media directory):
//
// {
//   "accounts":  [{"key": "demo-key", "secret": "demo-secret"}],
//   "streams":   [{"id": "demo", "video": "demo.h264", "audio": "demo.opus", "fps": 25,
//                  "orientation": 1, "rotate": 0, "mirror_horizontal": 0, "mirror_vertical": 0,
//                  "video_suite": "AES_CM_128_HMAC_SHA1_80",
//                  "faults": {"close_after_frames": 500}}],
//   "playbacks": [{"id": "demorecording", "video": "demo.h264", "audio": "demo.opus",
//                  "duration_ms": 20500}],
//   "max_payload": 1200, "initial_packet_index": 65530, "timestamp_tolerance_ms": 300000
// }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorix::service {

// Faults for tests and soak runs. A count of -1 means "off".
struct FaultPlan {
  std::int64_t close_after_frames = -1;    // close the connection after this many media frames
  std::int64_t stall_after_frames = -1;    // stop sending (connection stays open) after this many
  std::int64_t corrupt_frame = -1;         // flip a payload byte of this media frame (0-based)
  std::int64_t corrupt_every = -1;         // flip a payload byte of every Nth media frame
  std::int64_t oversize_frame_after = -1;  // after this many frames, a frame header claiming 8193
  std::int64_t bad_channel_after = -1;     // after this many frames, a frame on channel 2
  bool fail_authentication = false;        // refuse every request with 401
  bool error_reply = false;                // answer the status with an error object (500)
  bool non_json_reply = false;             // answer the status with text that is not JSON
  bool oversize_reply = false;             // a status reply whose length field claims 8193 bytes
  bool non_json_description = false;       // a description reply that is not JSON
  // After the replies, only frames that carry nothing playable (SEI units on the video channel,
  // ten a second), so the connection stays busy without a picture or a sound.
  bool replies_without_media = false;
  bool withhold_video = false;  // the description announces video, but only sound is sent
  // One byte of the first description line that begins with `flip_line` is XORed with 0x01 at
  // `flip_offset` (from the line's start); an empty prefix is off.
  std::string flip_line;
  std::int64_t flip_offset = 0;
  // The faults apply to the first this many requests the service reads (over its whole run);
  // later ones are served cleanly. -1: every request.
  std::int64_t fault_requests = -1;

  // Flags set on the command line apply on top of a stream's own faults.
  void MergeFrom(const FaultPlan& other);
};

struct Account {
  std::string key;
  std::string secret;
};

struct MediaEntry {
  std::string id;
  std::string
      video;  // file name, relative to the media directory unless absolute, or "builtin:demo"
  std::string audio;
  double fps = 25;
  std::int64_t duration_ms = 0;  // recordings only
  int orientation = 0, rotate = 0, mirror_horizontal = 0, mirror_vertical = 0;
  // The video section's crypto suite. Only "AES_CM_128_HMAC_SHA1_80" is protected; with any
  // other suite the video packets go out as plain RTP, which is how the receiver then takes them.
  std::string video_suite = "AES_CM_128_HMAC_SHA1_80";
  FaultPlan faults;
};

struct ServiceConfig {
  int port = 0;  // 0: the build-time service port
  std::string media_dir = ".";
  std::vector<Account> accounts;
  std::vector<MediaEntry> streams;
  std::vector<MediaEntry> playbacks;
  std::size_t max_payload = 1200;  // RTP payload bytes per packet
  // SRTP packet index of each medium's first packet (48 bits); UINT64_MAX: random per connection.
  std::uint64_t initial_packet_index = UINT64_MAX;
  std::int64_t timestamp_tolerance_ms = 300000;
  int max_connections = 32;
  FaultPlan faults;  // applied to every stream and recording

  static ServiceConfig Default();
  // Parses a config text; false with *error set when it is not JSON or a member has the wrong
  // type. Missing members keep their defaults.
  static bool Parse(const std::string& text, ServiceConfig* out, std::string* error);
};

}  // namespace quorix::service
