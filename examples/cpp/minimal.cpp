// The smallest C++ embedding: a listener, Init, Setup with a live configuration, the settings
// read back, and the player destroyed again. Without arguments no window and no service are
// needed, and Play is left out, so the example runs anywhere; it exits with 1 when a setting does
// not read back as promised.
//
//   quorix_example_cpp [STREAM_ID KEY SECRET SECONDS]
//
// With a live stream id, the account's credentials and a number of seconds it also plays that
// stream from the service the library was built for, for that long, printing what the listener
// hears. It hands over no window, so the stream is heard, not seen.
#include <quorix/player/version.h>
#include <quorix/player/player.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Called on the library's threads, possibly several at once: keep it short and thread-safe.
class PrintingListener : public quorix::player::QuorixPlayerListener {
 public:
  void OnStateChanged(quorix::player::QuorixPlayer*,
                      quorix::player::QuorixPlayerState state) override {
    std::printf("state %d\n", static_cast<int>(state));
  }
  void OnStats(quorix::player::QuorixPlayer*, quorix::player::QuorixPlayerStats* stats) override {
    std::printf("%.0f s, %lld bytes, %zu stream(s)\n", stats->media_time(), stats->received_bytes(),
                stats->streams().size());
  }
};

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "wrong readback: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorix::player;
  int play_seconds = 0;
  if (argc == 5) {
    play_seconds = std::atoi(argv[4]);
    if (play_seconds <= 0 || play_seconds > 3600) {
      std::fprintf(stderr, "SECONDS must be 1..3600\n");
      return 2;
    }
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [STREAM_ID KEY SECRET SECONDS]\n", argv[0]);
    return 2;
  }
  std::printf("quorix-player %s\n", QUORIX_PLAYER_VERSION_STRING);
  if (!InitSdk()) {
    std::fprintf(stderr, "InitSdk failed\n");
    return 1;
  }
  {
    PrintingListener listener;
    QuorixPlayer player;
    Expect(player.instance() == nullptr, "no context before Init");
    if (!player.Init()) {
      std::fprintf(stderr, "Init failed\n");
      ShutdownSdk();
      return 1;
    }
    player.SetListener(&listener);

    QuorixPlayerLiveConfig live;
    live.set_stream_id("Cam01");
    player.Setup(&live);

    player.set_key("ExampleKey");
    player.set_secret_key("ExampleSecret");
    Expect(player.key() == "ExampleKey", "key");
    Expect(player.secret_key() == "ExampleSecret", "secret key");
    player.set_key(std::string(257, 'k'));
    Expect(player.key().empty(), "a 257-byte key is refused");

    player.set_buffer_time(5000);
    Expect(player.buffer_time() == 2000, "buffer time is clamped to 2000 ms");

    for (const QuorixPlayerVideoCodec* codec : player.EnumerateVideoCodecs()) {
      std::printf("%s: %s [%s], %zu GPU(s)\n", codec->name().c_str(), codec->description().c_str(),
                  codec->codec().c_str(), codec->gpus().size());
    }
    player.set_video_codec_name("NoSuchDecoder");
    Expect(player.video_codec_name().empty(), "an unlisted decoder name is refused");

    if (play_seconds > 0) {
      // The listener hears the library's threads while this one sleeps.
      QuorixPlayerLiveConfig stream;
      stream.set_stream_id(argv[1]);
      player.Setup(&stream);
      player.set_key(argv[2]);
      player.set_secret_key(argv[3]);
      player.set_video_codec_name("OpenH264");
      player.set_buffer_time(500);  // half a second of sound gathered before it plays
      player.Play();
      std::this_thread::sleep_for(std::chrono::seconds(play_seconds));
    }
  }  // the player stops its session and joins its threads here
  ShutdownSdk();
  return failures == 0 ? 0 : 1;
}
