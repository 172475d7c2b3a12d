// The per-player record: settings, the objects handed to the application, the event receivers,
// and the session. Created by QuorixPlayer::Init, released by the player's destructor.
//
// Threads and locking:
// - The application's threads call the settings operations.
// - The network thread takes the key, the secret key, the ids and the mode whenever it builds a
//   request, through the session's take_request_texts hook. Those texts are guarded by
//   text_mutex: a request is signed and filled from one consistent snapshot and never from a
//   half-written key, and Setup changes the mode and the id together. The lock is held only for
//   copying at most a few hundred bytes, never across a callback.
// - Event receivers (listener, C callbacks, use-C-callbacks flag) and the single-value settings
//   are atomics: raising threads read them while the application may change them.
// - The codec lists are built once inside Init and only read afterwards.
#pragma once

#include <quorix/player/player.h>
#include <quorix/player/player.hpp>

#include "core/player_session.h"
#include "core/request_texts.h"
#include "core/result_objects.h"
#include "core/session_mode.h"
#include "platform/mutex.h"
#include "video/decode/video_codec_entry.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Text capacities in bytes, without the terminator (the request texts: request_texts.h).
inline constexpr std::size_t kCodecNameMaxLength = 255;
inline constexpr unsigned short kMaxBufferTimeMs = 2000;
inline constexpr unsigned short kMaxVolume = 100;

struct PlayerContext {
  PlayerContext();
  ~PlayerContext();
  PlayerContext(const PlayerContext&) = delete;
  PlayerContext& operator=(const PlayerContext&) = delete;

  // ---- fields ---------------------------------------------------------------------------------
  quorix::player::QuorixPlayer* owner = nullptr;  // passed as the player of listener callbacks
  std::atomic<quorix::player::QuorixPlayerListener*> listener{nullptr};  // borrowed
  std::atomic<int> last_state{quorix::player::QuorixPlayerStateStopped};
  std::atomic<QuorixPlayerAudioWaveformCallback> c_waveform{nullptr};
  std::atomic<QuorixPlayerErrorCallback> c_error{nullptr};
  std::atomic<QuorixPlayerStateCallback> c_state{nullptr};
  std::atomic<QuorixPlayerStatsCallback> c_stats{nullptr};
  std::atomic<SessionMode> mode{kSessionModeLive};  // written with the ids under text_mutex
  std::atomic<bool> use_c_callbacks{false};  // set by QuorixPlayerCreateInstance, never cleared
  std::atomic<bool> playing{false};

  mutable quorix::platform::Mutex text_mutex;  // the five texts below
  char key[kKeyMaxLength + 1] QUORIX_GUARDED_BY(text_mutex) = {};
  char stream_id[kStreamIdMaxLength + 1] QUORIX_GUARDED_BY(text_mutex) = {};
  char playback_id[kPlaybackIdMaxLength + 1] QUORIX_GUARDED_BY(text_mutex) = {};
  char secret_key[kKeyMaxLength + 1] QUORIX_GUARDED_BY(text_mutex) = {};
  char video_codec_name[kCodecNameMaxLength + 1] QUORIX_GUARDED_BY(text_mutex) = {};

  std::atomic<unsigned short> buffer_time{0};  // ms, 0 to 2000
  std::atomic<unsigned short> gpu_index{0};    // into the chosen codec's GPU list
  std::atomic<HWND> window{nullptr};

  // Application thread only. Each getter call replaces its copy.
  std::unique_ptr<std::string> cached_key;
  std::unique_ptr<std::string> cached_secret_key;
  std::unique_ptr<std::string> cached_codec_name;

  std::vector<quorix::player::QuorixPlayerVideoCodec*> codecs;  // owned, in entry order
  std::vector<VideoCodecEntry> codec_entries;
  std::unique_ptr<QuorixPlayerErrorImpl> error;
  std::mutex stats_mutex;  // serialises statistics reports of the network and statistics threads
  std::unique_ptr<QuorixPlayerStatsImpl> stats;
  std::unique_ptr<PlayerSession> stream;  // null until a session is attached

  // ---- settings (application thread) --------------------------------------------------------
  void Setup(const quorix::player::QuorixPlayerConfig* config);
  void SetKey(const std::string& text);
  void SetSecretKey(const std::string& text);
  const std::string& Key();
  const std::string& SecretKey();
  void SetVideoCodecName(const std::string& name);
  const std::string& VideoCodecName();
  void SetVideoCodecGpu(unsigned short index);
  void SetBufferTime(unsigned short milliseconds);
  void SetVolume(unsigned short volume);
  unsigned short Volume() const;
  void SetMuted(bool muted);
  void SetBackgroundColor(int argb);
  int BackgroundColor() const;

  // Takes the decoder list and builds the public codec objects from it, in list order.
  // Called once, inside Init.
  void AdoptCodecEntries(std::vector<VideoCodecEntry> entries);

  // ---- session side (network thread) --------------------------------------------------------
  // One consistent copy of the texts of a request, the key that signs it included. Any thread;
  // the network thread calls it once per request.
  RequestTexts SnapshotRequestTexts() const;

 private:
  void DestroyCodecs();
};

namespace quorix::core {

// The id rule of Setup: 1 to max_length ASCII letters or digits. Reads at most max_length + 1
// bytes of `id`, so an unterminated text cannot run away.
bool IsValidId(const char* id, std::size_t max_length);

// The context behind a player, or null before Init.
inline PlayerContext* ContextOf(quorix::player::QuorixPlayer* player) {
  return player != nullptr ? static_cast<PlayerContext*>(player->instance()) : nullptr;
}

}  // namespace quorix::core
