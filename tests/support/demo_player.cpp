/*
 * Takes a player through Init, its decoder list, listener and keys, Setup with one of two sources,
 * and then the codec, buffer and drawing settings. Play is left to the caller.
 */
#include "demo_player.h"

#include <utility>
#include <vector>

#include "core/player_context.h"
#include "video/decode/video_codec_entry.h"

namespace quorix::test {

bool SetUpDemoPlayer(player::QuorixPlayer& player, player::QuorixPlayerListener* listener,
                     HWND window, const DemoPlayerSettings& settings) {
  if (!player.Init()) return false;
  VideoCodecEntry openh264;
  openh264.id = "OpenH264";
  openh264.display_name = "H.264 (OpenH264)";
  openh264.codec_name = "AVC";
  std::vector<VideoCodecEntry> entries;
  entries.push_back(openh264);
  // Put in place before the codec is chosen by name below, so that the choice is made with this
  // one-entry list.
  core::ContextOf(&player)->AdoptCodecEntries(std::move(entries));
  player.SetListener(listener);
  player.set_key("demo-key");
  player.set_secret_key("demo-secret");
  if (settings.playback_id != nullptr) {
    player::QuorixPlayerPlaybackConfig playback;
    playback.set_playback_id(settings.playback_id);
    player.Setup(&playback);
  } else {
    player::QuorixPlayerLiveConfig live;
    live.set_stream_id("demo");
    player.Setup(&live);
  }
  player.set_video_codec_name("OpenH264");
  player.set_buffer_time(settings.buffer_time_ms);
  // The test is for presence, not value: a volume of 0 is still passed on.
  if (settings.volume) player.set_volume(*settings.volume);
  if (settings.background_argb) player.set_background_color(*settings.background_argb);
  player.set_hwnd(window);
  // Reading the name back shows whether the setter took it.
  return player.video_codec_name() == "OpenH264";
}

}  // namespace quorix::test
