/*
 * Holds one player's settings and passes them on by two routes. Keys, ids and the decoder name are
 * checked and copied into fixed, zero-filled arrays under text_mutex, and readers work on copies
 * taken under that lock. Volume, mute and background colour are not stored here but go straight to
 * the session, so without one a set is dropped and a get answers 0. The decoder settings need an
 * order: AdoptCodecEntries supplies the list, SetVideoCodecName picks from it, and
 * SetVideoCodecGpu then checks its index against the picked name.
 */
#include "core/player_context.h"

#include <cstring>
#include <typeinfo>
#include <utility>

using quorix::player::QuorixPlayerConfig;
using quorix::player::QuorixPlayerLiveConfig;
using quorix::player::QuorixPlayerPlaybackConfig;
using quorix::player::QuorixPlayerVideoCodec;

namespace quorix::core {

bool IsValidId(const char* id, std::size_t max_length) {
  if (id == nullptr) return false;
  std::size_t length = 0;
  // The terminator is tested before the length, so an id of exactly max_length characters passes:
  // with a limit of 3, "abc" ends at id[3], while "abcd" is refused there and id[4] is never read.
  for (; id[length] != '\0'; ++length) {
    if (length == max_length) return false;
    const char c = id[length];
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return length >= 1;
}

}  // namespace quorix::core

namespace {

// Stores `text` when it has 1 to kKeyMaxLength bytes, else leaves the field empty.
void StoreKeyText(const std::string& text, char (&field)[kKeyMaxLength + 1]) {
  // Clearing the whole field drops the previous text and also supplies the terminator, which the
  // memcpy below does not write. A text that is too long therefore erases the old one and is not
  // cut.
  std::memset(field, 0, sizeof field);
  if (text.empty() || text.size() > kKeyMaxLength) return;
  std::memcpy(field, text.data(), text.size());
}

// Replaces *cached with a new text object and returns it. The new object is made before the old
// one is destroyed, so consecutive results are always distinct objects.
const std::string& Refresh(std::unique_ptr<std::string>& cached, const char* text) {
  auto fresh = std::make_unique<std::string>(text);
  // After the swap `fresh` owns the old text and frees it on return, so a reference from an
  // earlier call of the same getter dangles from here on.
  cached.swap(fresh);
  return *cached;
}

}  // namespace

PlayerContext::PlayerContext() = default;

PlayerContext::~PlayerContext() {
  // The session goes first: its threads use everything below.
  if (stream) {
    stream->Shutdown();
    stream.reset();
  }
  DestroyCodecs();
  codec_entries.clear();
  stats.reset();
  error.reset();
  cached_key.reset();
  cached_secret_key.reset();
  cached_codec_name.reset();
}

// The list owns its elements through raw pointers, so clear() alone would leak them.
void PlayerContext::DestroyCodecs() {
  for (QuorixPlayerVideoCodec* codec : codecs) delete codec;
  codecs.clear();
}

void PlayerContext::Setup(const QuorixPlayerConfig* config) {
  if (config == nullptr) return;
  std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
  // Both ids go before the type is known: a change of mode leaves no id of the other mode behind,
  // and a refused id leaves its field empty. A configuration of unknown type also clears them but
  // keeps the mode.
  std::memset(stream_id, 0, sizeof stream_id);
  std::memset(playback_id, 0, sizeof playback_id);
  // Exact types only: a class derived further from either configuration is not understood here.
  const std::type_info& type = typeid(*config);
  if (type == typeid(QuorixPlayerLiveConfig)) {
    mode.store(kSessionModeLive, std::memory_order_relaxed);
    const char* id = static_cast<const QuorixPlayerLiveConfig*>(config)->stream_id();
    // strcpy fits because IsValidId has found the terminator within kStreamIdMaxLength characters
    // and the array has one byte more.
    if (quorix::core::IsValidId(id, kStreamIdMaxLength)) std::strcpy(stream_id, id);
  } else if (type == typeid(QuorixPlayerPlaybackConfig)) {
    mode.store(kSessionModePlayback, std::memory_order_relaxed);
    const char* id = static_cast<const QuorixPlayerPlaybackConfig*>(config)->playback_id();
    if (quorix::core::IsValidId(id, kPlaybackIdMaxLength)) std::strcpy(playback_id, id);
  }
}

void PlayerContext::SetKey(const std::string& text) {
  std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
  StoreKeyText(text, key);
}

void PlayerContext::SetSecretKey(const std::string& text) {
  std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
  StoreKeyText(text, secret_key);
}

const std::string& PlayerContext::Key() {
  char copy[kKeyMaxLength + 1];
  {
    // Only the copy is made under the lock; the allocation in Refresh happens after it, so a
    // thread building a request does not wait for it.
    std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
    std::memcpy(copy, key, sizeof copy);
  }
  return Refresh(cached_key, copy);
}

const std::string& PlayerContext::SecretKey() {
  char copy[kKeyMaxLength + 1];
  {
    std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
    std::memcpy(copy, secret_key, sizeof copy);
  }
  return Refresh(cached_secret_key, copy);
}

void PlayerContext::SetVideoCodecName(const std::string& name) {
  // The decoder choice is frozen while playing: Play has already turned it into a back-end.
  if (playing.load(std::memory_order_relaxed)) return;
  std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
  // Cleared before the search, so a name that matches no codec leaves no decoder chosen.
  std::memset(video_codec_name, 0, sizeof video_codec_name);
  for (const QuorixPlayerVideoCodec* codec : codecs) {
    if (codec->name() == name && name.size() <= kCodecNameMaxLength) {
      std::memcpy(video_codec_name, name.data(), name.size());
      return;
    }
  }
}

const std::string& PlayerContext::VideoCodecName() {
  char copy[kCodecNameMaxLength + 1];
  {
    std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
    std::memcpy(copy, video_codec_name, sizeof copy);
  }
  return Refresh(cached_codec_name, copy);
}

void PlayerContext::SetVideoCodecGpu(unsigned short index) {
  if (playing.load(std::memory_order_relaxed)) return;
  char chosen[kCodecNameMaxLength + 1];
  {
    std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
    std::memcpy(chosen, video_codec_name, sizeof chosen);
  }
  // The first codec of that name with enough GPUs; the name must therefore be chosen first.
  for (const QuorixPlayerVideoCodec* codec : codecs) {
    // With two GPUs the indexes 0 and 1 are accepted; 2 matches nothing here and the earlier index
    // stays.
    if (codec->name() == chosen && codec->gpus().size() > index) {
      gpu_index.store(index, std::memory_order_relaxed);
      return;
    }
  }
}

void PlayerContext::SetBufferTime(unsigned short milliseconds) {
  buffer_time.store(milliseconds > kMaxBufferTimeMs ? kMaxBufferTimeMs : milliseconds,
                    std::memory_order_relaxed);
}

void PlayerContext::SetVolume(unsigned short volume) {
  if (stream) stream->SetOutputVolume(volume > kMaxVolume ? kMaxVolume : volume);
}

// 0 can mean silence or that there is no output to ask.
unsigned short PlayerContext::Volume() const {
  unsigned short volume = 0;
  if (stream && stream->GetOutputVolume(&volume)) return volume;
  return 0;
}

void PlayerContext::SetMuted(bool muted) {
  if (stream) stream->SetOutputMuted(muted);
}

void PlayerContext::SetBackgroundColor(int argb) {
  if (stream) stream->SetBackgroundColor(argb);
}

int PlayerContext::BackgroundColor() const {
  int argb = 0;
  if (stream && stream->GetBackgroundColor(&argb)) return argb;
  return 0;
}

void PlayerContext::AdoptCodecEntries(std::vector<VideoCodecEntry> entries) {
  DestroyCodecs();
  codec_entries = std::move(entries);
  codecs.reserve(codec_entries.size());
  for (const VideoCodecEntry& entry : codec_entries) {
    auto codec = std::make_unique<QuorixPlayerVideoCodecImpl>(entry.id, entry.display_name,
                                                              entry.codec_name, entry.hardware);
    for (const VideoCodecGpuEntry& gpu : entry.gpus) {
      codec->Append(new QuorixPlayerVideoCodecGpuImpl(gpu.name));
    }
    // The list takes the pointer before the unique_ptr gives it up, so the codec has an owner at
    // every step even if push_back throws.
    codecs.push_back(codec.get());
    codec.release();
  }
}

RequestTexts PlayerContext::SnapshotRequestTexts() const {
  RequestTexts texts;
  std::lock_guard<quorix::platform::Mutex> lock(text_mutex);
  // The mode is atomic but is loaded inside the lock, because Setup changes it and the ids in one
  // locked section; loaded outside, live mode could be paired with the ids of a playback setup.
  texts.mode = mode.load(std::memory_order_relaxed);
  std::memcpy(texts.key, key, sizeof texts.key);
  std::memcpy(texts.secret_key, secret_key, sizeof texts.secret_key);
  std::memcpy(texts.stream_id, stream_id, sizeof texts.stream_id);
  std::memcpy(texts.playback_id, playback_id, sizeof texts.playback_id);
  return texts;
}
