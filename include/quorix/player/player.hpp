// quorix-player: the C++ interface.
//
// An application calls InitSdk once, creates a QuorixPlayer, calls Init, gives it credentials, a
// live or playback configuration and a window, then Play. Events arrive on the library's own
// threads through a QuorixPlayerListener (see its comment). Nothing is thrown across this
// interface; invalid settings are ignored without a report.
//
// The order of the virtual functions below is part of the binary interface.
#ifndef QUORIX_PLAYER_PLAYER_HPP
#define QUORIX_PLAYER_PLAYER_HPP

#include <quorix/player/export.h>

#include <string>
#include <vector>

// The per-player record behind QuorixPlayer; private to the library.
struct PlayerContext;

namespace quorix::player {

enum QuorixPlayerState : int {
  QuorixPlayerStateStopped = 0,    // no media session; the initial state
  QuorixPlayerStatePlaying = 1,    // pre-buffering complete, audio or video is presented
  QuorixPlayerStateBuffering = 2,  // a session started and waits for media, or ran dry
};

// Starts the process-wide services (sockets, SRTP, COM and the 1 ms timer on Windows) and computes
// the device identity every request carries. Returns false when a mandatory step failed, and on a
// second call without ShutdownSdk in between. Call from one thread, never concurrently with any
// player operation.
QUORIX_PLAYER_API bool InitSdk();
// Undoes InitSdk. Call after the last player is destroyed, on the thread that called InitSdk.
QUORIX_PLAYER_API void ShutdownSdk();

// Base of the two configurations Setup accepts. Classes derived further are ignored by Setup.
class QUORIX_PLAYER_API QuorixPlayerConfig {
 public:
  QuorixPlayerConfig();
  QuorixPlayerConfig(const QuorixPlayerConfig&);
  QuorixPlayerConfig& operator=(const QuorixPlayerConfig&);
  virtual ~QuorixPlayerConfig();
};

// A live stream. The id is borrowed, not copied: it must live until Setup returns.
class QUORIX_PLAYER_API QuorixPlayerLiveConfig : public QuorixPlayerConfig {
 public:
  QuorixPlayerLiveConfig();
  QuorixPlayerLiveConfig(const QuorixPlayerLiveConfig&);
  QuorixPlayerLiveConfig& operator=(const QuorixPlayerLiveConfig&);
  ~QuorixPlayerLiveConfig() override;

  const char* stream_id() const;
  void set_stream_id(const char* id);

 private:
  const char* stream_id_;
};

// A recording. The id is borrowed, not copied: it must live until Setup returns.
class QUORIX_PLAYER_API QuorixPlayerPlaybackConfig : public QuorixPlayerConfig {
 public:
  QuorixPlayerPlaybackConfig();
  QuorixPlayerPlaybackConfig(const QuorixPlayerPlaybackConfig&);
  QuorixPlayerPlaybackConfig& operator=(const QuorixPlayerPlaybackConfig&);
  ~QuorixPlayerPlaybackConfig() override;

  const char* playback_id() const;
  void set_playback_id(const char* id);

 private:
  const char* playback_id_;
};

// Codes of the error event (OnError; the C error callback gets the same codes). A failure the
// service names in its error reply reaches the application with the service's own code and
// message, for example 401 when it refuses the credentials or 500 when it cannot serve. The
// library's own codes, for failures the service did not name, are these (the message says more):
enum QuorixPlayerErrorCode : int {
  QuorixPlayerErrorConnectFailed = 1001,     // the service could not be reached
  QuorixPlayerErrorRequestFailed = 1002,     // the request could not be made or sent
  QuorixPlayerErrorBadReply = 1003,          // a reply that could not be read or used
  QuorixPlayerErrorBadDescription = 1004,    // no usable stream, out-of-range values, or a
                                             // stream that could not be set up
  QuorixPlayerErrorNoMedia = 1005,           // no picture or sound within 4 s of the description
  QuorixPlayerErrorMediaUnreadable = 1006,   // 50 packets in a row failed authentication
};
// The event is raised on the library's network thread once when a failure begins and again only
// when it changes (another code or message); the player keeps trying while it runs, waiting
// 0.5 s after a failed attempt, twice as long after each further one up to 4 s, and 0.5 s again
// once a session has played. The error object is valid, and unchanged, during the call.

class QUORIX_PLAYER_API QuorixPlayerError {
 public:
  QuorixPlayerError();
  QuorixPlayerError(const QuorixPlayerError&);
  QuorixPlayerError& operator=(const QuorixPlayerError&);
  virtual ~QuorixPlayerError();
  virtual const std::string& message() const = 0;
  virtual int code() const = 0;
};

class QUORIX_PLAYER_API QuorixPlayerStatsStream {
 public:
  QuorixPlayerStatsStream();
  QuorixPlayerStatsStream(const QuorixPlayerStatsStream&);
  QuorixPlayerStatsStream& operator=(const QuorixPlayerStatsStream&);
  virtual ~QuorixPlayerStatsStream();
  virtual int type() const = 0;  // 0 audio, 1 video
};

class QUORIX_PLAYER_API QuorixPlayerStatsAudioStream : public QuorixPlayerStatsStream {
 public:
  QuorixPlayerStatsAudioStream();
  QuorixPlayerStatsAudioStream(const QuorixPlayerStatsAudioStream&);
  QuorixPlayerStatsAudioStream& operator=(const QuorixPlayerStatsAudioStream&);
  ~QuorixPlayerStatsAudioStream() override;
  virtual const std::string& codec_name() const = 0;  // "Opus", or empty
  virtual int channels() const = 0;
  virtual int sample_rate() const = 0;  // Hz
  virtual long long dropped_packets() const = 0;
};

class QUORIX_PLAYER_API QuorixPlayerStatsVideoStream : public QuorixPlayerStatsStream {
 public:
  QuorixPlayerStatsVideoStream();
  QuorixPlayerStatsVideoStream(const QuorixPlayerStatsVideoStream&);
  QuorixPlayerStatsVideoStream& operator=(const QuorixPlayerStatsVideoStream&);
  ~QuorixPlayerStatsVideoStream() override;
  virtual const std::string& codec_name() const = 0;  // "H.264", "AV1", or empty
  virtual int width() const = 0;   // decoded size, exchanged when shown rotated by 90 or 270
  virtual int height() const = 0;
  virtual int render_width() const = 0;  // the area drawn into inside the window, pixels
  virtual int render_height() const = 0;
  virtual long long dropped_frames() const = 0;
  virtual int frame_rate() const = 0;  // frames handed to the decoder in the last interval
};

// Owned by the player and rewritten in place before every OnStats call. The stream objects are
// destroyed before each session attempt: read them during the call, never keep them.
class QUORIX_PLAYER_API QuorixPlayerStats {
 public:
  QuorixPlayerStats();
  QuorixPlayerStats(const QuorixPlayerStats&);
  QuorixPlayerStats& operator=(const QuorixPlayerStats&);
  virtual ~QuorixPlayerStats();
  virtual float media_time() const = 0;         // whole seconds
  virtual long long received_bytes() const = 0;  // during the last interval (about 1 s)
  virtual float buffered_time() const = 0;       // ms received but not yet presented
  virtual const std::vector<QuorixPlayerStatsStream*>& streams() const = 0;  // audio first
};

class QUORIX_PLAYER_API QuorixPlayerGpu {
 public:
  QuorixPlayerGpu();
  QuorixPlayerGpu(const QuorixPlayerGpu&);
  QuorixPlayerGpu& operator=(const QuorixPlayerGpu&);
  virtual ~QuorixPlayerGpu();
  virtual const std::wstring& name() const = 0;
};

class QUORIX_PLAYER_API QuorixPlayerVideoCodec {
 public:
  QuorixPlayerVideoCodec();
  QuorixPlayerVideoCodec(const QuorixPlayerVideoCodec&);
  QuorixPlayerVideoCodec& operator=(const QuorixPlayerVideoCodec&);
  virtual ~QuorixPlayerVideoCodec();
  virtual const std::string& name() const = 0;         // e.g. "NVDEC_H264", "OpenH264"
  virtual const std::string& description() const = 0;  // e.g. "H.264 (NVIDIA NVDEC)"
  virtual const std::string& codec() const = 0;        // "AVC" or "AV1"
  virtual bool hardware() const = 0;
  virtual const std::vector<QuorixPlayerGpu*>& gpus() const = 0;
};

class QuorixPlayer;

// Callbacks run on the library's network, statistics, presentation, audio playout and audio
// render threads, possibly several at once. They must be thread-safe and return quickly: they
// run on the threads that move the media. A callback may call Play, Pause, Seek and the
// settings of its player; it must not destroy the player (the destructor joins the thread the
// callback runs on) nor call ShutdownSdk. The listener is borrowed and never deleted.
class QUORIX_PLAYER_API QuorixPlayerListener {
 public:
  QuorixPlayerListener();
  QuorixPlayerListener(const QuorixPlayerListener&);
  QuorixPlayerListener& operator=(const QuorixPlayerListener&);
  virtual ~QuorixPlayerListener();
  virtual void OnAudioWaveform(QuorixPlayer* player, short level);
  virtual void OnError(QuorixPlayer* player, QuorixPlayerError* error);
  virtual void OnStateChanged(QuorixPlayer* player, QuorixPlayerState state);
  virtual void OnStats(QuorixPlayer* player, QuorixPlayerStats* stats);
};

// One player. Every operation before a successful Init does nothing and every accessor returns
// its empty value. Copy assignment makes both objects denote the same player: destroy it through
// one of them only.
class QUORIX_PLAYER_API QuorixPlayer {
 public:
  QuorixPlayer();
  // Stops the session and joins every thread of the player; no event follows once it returns.
  // It may wait for a connection attempt in progress (up to about 2 s per address). Never from
  // one of the player's callbacks.
  ~QuorixPlayer();
  QuorixPlayer& operator=(const QuorixPlayer&);
  QuorixPlayer(const QuorixPlayer&) = delete;

  bool Init();  // true once the player has its context; a second call changes nothing
  void Setup(QuorixPlayerConfig* config);  // copies and validates the id
  // Play, Pause and Seek return at once; the player's own threads carry them out. Settings are
  // meant to be made before Play (or after a live Pause).
  //
  // Play starts the session with the settings as they are now: buffer time, window, decoder name
  // and GPU (these two are frozen from then on until a live Pause). Live: connects, and keeps
  // reconnecting after every ended or failed session; a Play while playing changes nothing.
  // Recording: resumes the sound after Pause, and also hands over a new buffer time and window.
  void Play();
  // Live: ends the session at once (Stopped follows) and frees the decoder name and GPU for
  // change; a later Play makes a new request. Recording: pauses the sound only; the download
  // goes on, and Play resumes.
  void Pause();
  // Recordings only (nothing in live): moves to `position_ms` on the recording's timeline. A
  // position inside the sound already downloaded plays from there without a new connection;
  // any other restarts the download at the position's whole second, Buffering until it arrives.
  void Seek(long long position_ms);
  void Mute();
  void Unmute();
  void SetListener(QuorixPlayerListener* listener);  // borrowed; null silences the listener
  // Built once by Init, owned by the player; empty before Init.
  const std::vector<QuorixPlayerVideoCodec*>& EnumerateVideoCodecs();

  // Each getter returns a fresh copy that stays valid until the next call of the same getter.
  const std::string& key();
  void set_key(const std::string& key);  // 1 to 256 bytes, else cleared
  const std::string& secret_key();
  void set_secret_key(const std::string& secret_key);
  const std::string& video_codec_name();
  void set_video_codec_name(const std::string& name);  // must name a listed decoder

  unsigned short volume();
  void set_volume(unsigned short volume);  // 0 to 100
  unsigned short buffer_time();
  void set_buffer_time(unsigned short milliseconds);  // 0 to 2000
  unsigned short video_codec_gpu();
  void set_video_codec_gpu(unsigned short index);  // index into the chosen decoder's GPUs
  int background_color();
  void set_background_color(int argb);  // 0xAARRGGBB
  // The window to draw into, borrowed: it must stay alive while a player may draw into it (until
  // the player is destroyed or plays with another window). Its size may change at any time; the
  // picture follows at its next draw, letterboxed, with bars in the background colour.
  // Windows: an HWND; each player draws with its own Direct3D device on its presentation thread.
  // Linux: an X11 window id cast to HWND, or an SDL_Window* the application created with SDL in
  // this process. Every SDL video call the library makes (and so every Xlib call SDL makes for
  // these windows) runs on one library thread shared by all players of the process, which the
  // players hand their pictures to. For an application that uses SDL itself this means:
  //  - the library never pumps SDL's events: the application pumps its own, on its own thread;
  //    SDL's video and audio subsystems are shared (SDL counts their users), so the application
  //    must not shut them down while a player exists;
  //  - SDL's video state is not thread-safe: the application makes its own SDL video calls from
  //    one thread and keeps them off the windows it handed over (no renderer or window surface of
  //    its own on them, no destruction while a player draws; resizing is fine);
  //  - on X11 the library draws into a child window it makes inside the window handed over,
  //    covering it and following its size, and destroys it (leaving the window filled with the
  //    background colour) when the player is done with the window; the application's event
  //    queue may see SDL window events of that child, whose window id it never created;
  //  - with X11 window ids the library draws through SDL's own X connection, never the
  //    application's; an application that calls Xlib from several threads calls XInitThreads
  //    first, as Xlib requires;
  //  - sound: all players of the process play through one SDL playback device, opened by the
  //    first player that plays and closed by the last, mixed at each player's volume and mute.
  HWND hwnd();
  void set_hwnd(HWND window);
  void* instance();  // the opaque context, null before Init

 private:
  ::PlayerContext* context_;
};

}  // namespace quorix::player

#endif
