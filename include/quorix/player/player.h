/* quorix-player: the flat C interface.
 *
 * A handle is the address of a player made by QuorixPlayerConstructor. Every function accepts a
 * null handle and then does nothing (accessors return their empty value). Setters take effect
 * only after QuorixPlayerCreateInstance has succeeded. Texts are zero-terminated; the library
 * copies what it keeps. A player made here reports only through the C callbacks below, which run
 * on the library's own threads (possibly several at once) and must return quickly. */
#ifndef QUORIX_PLAYER_PLAYER_H
#define QUORIX_PLAYER_PLAYER_H

#include <quorix/player/export.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Statistics of the audio stream, valid only during the statistics callback. */
typedef struct QuorixPlayerAudioStatsBlock {
  char codec_name[256]; /* "Opus", or empty */
  int32_t channels;
  int32_t sample_rate; /* Hz */
  int64_t dropped_packets;
} QuorixPlayerAudioStatsBlock;

/* Statistics of the video stream, valid only during the statistics callback. */
typedef struct QuorixPlayerVideoStatsBlock {
  char codec_name[256]; /* "H.264", "AV1", or empty */
  int32_t width;
  int32_t height;
  int32_t render_width;
  int32_t render_height;
  int64_t dropped_frames;
  int32_t frame_rate; /* frames handed to the decoder during the last interval (about 1 s) */
} QuorixPlayerVideoStatsBlock;

/* Filled by QuorixPlayerGetCodecDetail. The texts carry no terminator: zero-fill it first.
 * Fields follow each other without padding (769 bytes). */
typedef struct QuorixPlayerCodecDetail {
  char name[256];
  char description[256];
  char codec[256];
  uint8_t hardware;
} QuorixPlayerCodecDetail;

typedef void (*QuorixPlayerAudioWaveformCallback)(int16_t level);
/* The error callback's codes: a failure the service names in its error reply comes with the
 * service's own code (for example 401 when it refuses the credentials, 500 when it cannot serve).
 * The library's own codes, for failures the service did not name: */
#define QUORIX_PLAYER_ERROR_CONNECT_FAILED 1001 /* the service could not be reached */
#define QUORIX_PLAYER_ERROR_REQUEST_FAILED 1002 /* the request could not be made or sent */
#define QUORIX_PLAYER_ERROR_BAD_REPLY 1003      /* a reply that could not be read or used */
#define QUORIX_PLAYER_ERROR_BAD_DESCRIPTION                                                      \
  1004                                            /* no usable stream, out-of-range values, or a \
                                                     stream that could not be set up */
#define QUORIX_PLAYER_ERROR_NO_MEDIA 1005         /* no picture or sound within 4 s */
#define QUORIX_PLAYER_ERROR_MEDIA_UNREADABLE 1006 /* 50 packets in a row failed authentication */
/* Called on the library's network thread once when a failure begins and again only when it
 * changes; the player keeps trying while it plays, 0.5 s after a failed attempt, doubling up to
 * 4 s, and 0.5 s again once a session has played. */
typedef void (*QuorixPlayerErrorCallback)(int code);
typedef void (*QuorixPlayerStateCallback)(int state); /* 0 stopped, 1 playing, 2 buffering */
/* kind: 0 established, 1 reset, 2 periodic. The blocks are valid only during the call. */
typedef void (*QuorixPlayerStatsCallback)(int kind, float media_time_s, int64_t received_bytes,
                                          float buffered_time_ms, uint8_t has_audio,
                                          uint8_t has_video,
                                          const QuorixPlayerAudioStatsBlock* audio,
                                          const QuorixPlayerVideoStatsBlock* video);

QUORIX_PLAYER_API bool QuorixPlayerInitSdk(void);
QUORIX_PLAYER_API void* QuorixPlayerConstructor(void);
/* false when the player could not be initialised; true again on a second call. */
QUORIX_PLAYER_API bool QuorixPlayerCreateInstance(void* handle);
QUORIX_PLAYER_API void QuorixPlayerSetStateCallback(void* handle, QuorixPlayerStateCallback cb);
QUORIX_PLAYER_API void QuorixPlayerSetErrorCallback(void* handle, QuorixPlayerErrorCallback cb);
QUORIX_PLAYER_API void QuorixPlayerSetStatsCallback(void* handle, QuorixPlayerStatsCallback cb);
QUORIX_PLAYER_API void QuorixPlayerSetAudioWaveformCallback(void* handle,
                                                            QuorixPlayerAudioWaveformCallback cb);
QUORIX_PLAYER_API void QuorixPlayerSetKey(void* handle, const char* key);
QUORIX_PLAYER_API void QuorixPlayerSetSecretKey(void* handle, const char* secret_key);
/* Valid until the next call of the same function on this handle, or its destruction. */
QUORIX_PLAYER_API const char* QuorixPlayerGetKey(void* handle);
QUORIX_PLAYER_API const char* QuorixPlayerGetSecretKey(void* handle);
QUORIX_PLAYER_API void QuorixPlayerSetLiveConfig(void* handle, const char* stream_id);
QUORIX_PLAYER_API void QuorixPlayerSetPlaybackConfig(void* handle, const char* playback_id);
QUORIX_PLAYER_API uint64_t QuorixPlayerGetCodecSize(void* handle);
QUORIX_PLAYER_API void QuorixPlayerGetCodecDetail(void* handle, int codec_index,
                                                  QuorixPlayerCodecDetail* detail);
QUORIX_PLAYER_API int QuorixPlayerGetCodecGpuSize(void* handle, int codec_index);
/* Copies the GPU's name as UTF-16 code units (2 bytes each, little-endian, no terminator, at most
 * 256 units) into the caller's zero-filled buffer, which must hold at least 514 bytes. Out-of-range
 * indices write nothing. */
QUORIX_PLAYER_API void QuorixPlayerGetCodecGpuDetail(void* handle, int codec_index, int gpu_index,
                                                     void* name_utf16);
QUORIX_PLAYER_API void QuorixPlayerSetVideoCodecName(void* handle, const char* name);
QUORIX_PLAYER_API void QuorixPlayerSetGpu(void* handle, int gpu_index);
/* The window to draw into, borrowed; on Linux an X11 window id or an SDL_Window*. All players of
 * a process make their SDL video calls on one library thread and share one SDL playback device:
 * see QuorixPlayer::set_hwnd in player.hpp for what that means for an application's own SDL use. */
QUORIX_PLAYER_API void QuorixPlayerSetHwnd(void* handle, HWND window);
QUORIX_PLAYER_API HWND QuorixPlayerGetHwnd(void* handle);
QUORIX_PLAYER_API void QuorixPlayerSetBufferTime(void* handle, uint16_t milliseconds);
QUORIX_PLAYER_API uint16_t QuorixPlayerGetBufferTime(void* handle);
QUORIX_PLAYER_API void QuorixPlayerSetVolume(void* handle, uint16_t volume);
QUORIX_PLAYER_API uint16_t QuorixPlayerGetVolume(void* handle);
QUORIX_PLAYER_API void QuorixPlayerSetBackgroundColor(void* handle, int argb);
QUORIX_PLAYER_API int QuorixPlayerGetBackgroundColor(void* handle);
/* Play, Pause and Seek behave as the C++ QuorixPlayer's (see player.hpp): they return at once,
 * and may be called from the player's callbacks; the destructor may not. */
QUORIX_PLAYER_API void QuorixPlayerPlay(void* handle);
QUORIX_PLAYER_API void QuorixPlayerPause(void* handle);
QUORIX_PLAYER_API void QuorixPlayerSeek(void* handle, int64_t position_ms);
QUORIX_PLAYER_API void QuorixPlayerMute(void* handle);
QUORIX_PLAYER_API void QuorixPlayerUnMute(void* handle);
/* Destroys the player (stopping its session and joining its threads; no callback follows once
 * it returns); null does nothing. Never from one of the player's callbacks. */
QUORIX_PLAYER_API void QuorixPlayerDestructor(void* handle);
QUORIX_PLAYER_API void QuorixPlayerShutdownSdk(void);

#ifdef __cplusplus
}
#endif

#endif
