/* The smallest C embedding: start the SDK, make a player, give it callbacks and settings, read the
 * settings back, and tear everything down again. Without arguments no window and no service are
 * needed, and Play is left out, so the example runs anywhere; it exits with 1 when a setting does
 * not read back as the interface promises.
 *
 *   quorix_example_c [STREAM_ID KEY SECRET SECONDS]
 *
 * With a live stream id, the account's credentials and a number of seconds it also plays that
 * stream from the service the library was built for, for that long, and prints what the
 * callbacks report. It hands over no window, so the stream is heard, not seen. */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#endif

#include <quorix/player/player.h>
#include <quorix/player/version.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <time.h>
#endif

static void OnState(int state) { printf("state %d\n", state); }
static void OnError(int code) { printf("error %d\n", code); }
static void OnWaveform(int16_t level) { (void)level; }
static void OnStats(int kind, float media_time_s, int64_t received_bytes, float buffered_time_ms,
                    uint8_t has_audio, uint8_t has_video, const QuorixPlayerAudioStatsBlock* audio,
                    const QuorixPlayerVideoStatsBlock* video) {
  printf("stats kind %d: %.0f s, %lld bytes, %.0f ms buffered, audio %d (%s), video %d (%s)\n",
         kind, media_time_s, (long long)received_bytes, buffered_time_ms, has_audio,
         audio->codec_name, has_video, video->codec_name);
}

static int failures = 0;

static void SleepSeconds(int seconds) {
#if defined(_WIN32)
  Sleep((DWORD)seconds * 1000u);
#else
  struct timespec rest;
  rest.tv_sec = seconds;
  rest.tv_nsec = 0;
  while (nanosleep(&rest, &rest) != 0) {}
#endif
}

static void Expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "wrong readback: %s\n", what);
    ++failures;
  }
}

int main(int argc, char** argv) {
  char long_key[258];
  void* player;
  uint64_t codec_count;
  uint64_t i;
  int play_seconds = 0;

  if (argc == 5) {
    play_seconds = atoi(argv[4]);
    if (play_seconds <= 0 || play_seconds > 3600) {
      fprintf(stderr, "SECONDS must be 1..3600\n");
      return 2;
    }
  } else if (argc != 1) {
    fprintf(stderr, "usage: %s [STREAM_ID KEY SECRET SECONDS]\n", argv[0]);
    return 2;
  }

  printf("quorix-player %s\n", QUORIX_PLAYER_VERSION_STRING);
  if (!QuorixPlayerInitSdk()) {
    fprintf(stderr, "InitSdk failed\n");
    return 1;
  }
  player = QuorixPlayerConstructor();
  if (player == NULL || !QuorixPlayerCreateInstance(player)) {
    fprintf(stderr, "could not create the player\n");
    QuorixPlayerDestructor(player);
    QuorixPlayerShutdownSdk();
    return 1;
  }

  QuorixPlayerSetStateCallback(player, OnState);
  QuorixPlayerSetErrorCallback(player, OnError);
  QuorixPlayerSetAudioWaveformCallback(player, OnWaveform);
  QuorixPlayerSetStatsCallback(player, OnStats);

  QuorixPlayerSetKey(player, "ExampleKey");
  QuorixPlayerSetSecretKey(player, "ExampleSecret");
  Expect(strcmp(QuorixPlayerGetKey(player), "ExampleKey") == 0, "key");
  Expect(strcmp(QuorixPlayerGetSecretKey(player), "ExampleSecret") == 0, "secret key");
  memset(long_key, 'k', 257);
  long_key[257] = '\0';
  QuorixPlayerSetKey(player, long_key);
  Expect(QuorixPlayerGetKey(player)[0] == '\0', "a 257-byte key is refused");

  QuorixPlayerSetLiveConfig(player, "Cam01");
  QuorixPlayerSetBufferTime(player, 5000);
  Expect(QuorixPlayerGetBufferTime(player) == 2000, "buffer time is clamped to 2000 ms");
  QuorixPlayerSetBufferTime(player, 300);
  Expect(QuorixPlayerGetBufferTime(player) == 300, "buffer time");
  QuorixPlayerSetHwnd(player, NULL);
  Expect(QuorixPlayerGetHwnd(player) == NULL, "window");

  codec_count = QuorixPlayerGetCodecSize(player);
  printf("%llu decoder(s)\n", (unsigned long long)codec_count);
  for (i = 0; i < codec_count; ++i) {
    QuorixPlayerCodecDetail detail;
    memset(&detail, 0, sizeof detail);
    QuorixPlayerGetCodecDetail(player, (int)i, &detail);
    printf("  %s: %s [%s]%s, %d GPU(s)\n", detail.name, detail.description, detail.codec,
           detail.hardware ? " hardware" : "", QuorixPlayerGetCodecGpuSize(player, (int)i));
    Expect(detail.name[0] != '\0', "every listed decoder has a name");
  }
  {
    /* An index past the end writes nothing. */
    QuorixPlayerCodecDetail untouched;
    memset(&untouched, 0x5A, sizeof untouched);
    QuorixPlayerGetCodecDetail(player, (int)codec_count, &untouched);
    Expect(untouched.name[0] == 0x5A && untouched.hardware == 0x5A, "out-of-range codec index");
  }

  /* A name that is not listed is refused, so the GPU index cannot move either. */
  QuorixPlayerSetVideoCodecName(player, "NoSuchDecoder");
  QuorixPlayerSetGpu(player, 1);

  if (play_seconds > 0) {
    /* The callbacks run on the library's threads while this one sleeps; the session stops, and
     * its threads are joined, in QuorixPlayerDestructor. */
    QuorixPlayerSetKey(player, argv[2]);
    QuorixPlayerSetSecretKey(player, argv[3]);
    QuorixPlayerSetLiveConfig(player, argv[1]);
    QuorixPlayerSetVideoCodecName(player, "OpenH264");
    QuorixPlayerPlay(player);
    SleepSeconds(play_seconds);
  }

  QuorixPlayerDestructor(player);
  QuorixPlayerShutdownSdk();
  return failures == 0 ? 0 : 1;
}
