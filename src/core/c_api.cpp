// The flat C interface: thin wrappers over the C++ player. A handle is the address of a
// QuorixPlayer made by QuorixPlayerConstructor; a null handle is accepted everywhere and ignored.
//
// Threads: the application's, as for the C++ interface. Callbacks set here are read by the
// library's threads through the context's atomics.
#include <quorix/player/player.h>
#include <quorix/player/player.hpp>

#include "core/player_context.h"

#include <cstring>
#include <new>
#include <string>

using quorix::player::QuorixPlayer;
using quorix::player::QuorixPlayerGpu;
using quorix::player::QuorixPlayerLiveConfig;
using quorix::player::QuorixPlayerPlaybackConfig;
using quorix::player::QuorixPlayerVideoCodec;

static_assert(sizeof(QuorixPlayerCodecDetail) == 3 * 256 + 1, "codec detail: no padding");
static_assert(offsetof(QuorixPlayerCodecDetail, description) == 256);
static_assert(offsetof(QuorixPlayerCodecDetail, codec) == 512);
static_assert(offsetof(QuorixPlayerCodecDetail, hardware) == 768);

namespace {

// The longest GPU name copied out, in UTF-16 code units. Adapter names are at most 128 units
// (DXGI) or 255 (the NVIDIA name converted into 256 wide characters); the bound protects the
// caller's buffer from a longer one.
constexpr std::size_t kGpuNameMaxUnits = 256;

QuorixPlayer* PlayerOf(void* handle) { return static_cast<QuorixPlayer*>(handle); }

PlayerContext* ContextOf(void* handle) { return quorix::core::ContextOf(PlayerOf(handle)); }

std::string TextOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

const char* EmptyCText() { return ""; }

// The codec at `index`, or null when the index (a signed int) is outside the list.
const QuorixPlayerVideoCodec* CodecAt(void* handle, int index) {
  QuorixPlayer* player = PlayerOf(handle);
  if (player == nullptr || index < 0) return nullptr;
  const auto& codecs = player->EnumerateVideoCodecs();
  if (static_cast<std::size_t>(index) >= codecs.size()) return nullptr;
  return codecs[static_cast<std::size_t>(index)];
}

// Copies a text into a 256-byte field without a terminator. At most 255 bytes, so the caller's
// zero fill always leaves the field terminated.
void CopyField(const std::string& text, char (&field)[256]) {
  const std::size_t n = text.size() < sizeof field - 1 ? text.size() : sizeof field - 1;
  std::memcpy(field, text.data(), n);
}

// Writes `name` as UTF-16 code units to `out` (at most max_units, never half a surrogate pair)
// and returns the count. wchar_t is UTF-16 on Windows and UTF-32 elsewhere; a value that is no
// Unicode scalar becomes U+FFFD.
std::size_t ToUtf16(const std::wstring& name, char16_t* out, std::size_t max_units) {
  std::size_t n = 0;
  for (wchar_t wc : name) {
    if constexpr (sizeof(wchar_t) == 2) {
      if (n == max_units) break;
      out[n++] = static_cast<char16_t>(wc);
    } else {
      auto cp = static_cast<std::uint32_t>(wc);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      if (cp >= 0x10000) {
        if (n + 2 > max_units) break;
        cp -= 0x10000;
        out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
        out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        if (n == max_units) break;
        out[n++] = static_cast<char16_t>(cp);
      }
    }
  }
  return n;
}

}  // namespace

extern "C" {

bool QuorixPlayerInitSdk(void) { return quorix::player::InitSdk(); }

void QuorixPlayerShutdownSdk(void) { quorix::player::ShutdownSdk(); }

void* QuorixPlayerConstructor(void) { return new (std::nothrow) QuorixPlayer(); }

void QuorixPlayerDestructor(void* handle) { delete PlayerOf(handle); }

bool QuorixPlayerCreateInstance(void* handle) {
  QuorixPlayer* player = PlayerOf(handle);
  if (player == nullptr) return false;
  const bool ok = player->Init();
  PlayerContext* context = quorix::core::ContextOf(player);
  if (context == nullptr) return false;
  // From here on this player reports through the C callbacks only.
  context->use_c_callbacks.store(true, std::memory_order_release);
  return ok;
}

void QuorixPlayerSetStateCallback(void* handle, QuorixPlayerStateCallback cb) {
  if (PlayerContext* context = ContextOf(handle)) context->c_state.store(cb);
}

void QuorixPlayerSetErrorCallback(void* handle, QuorixPlayerErrorCallback cb) {
  if (PlayerContext* context = ContextOf(handle)) context->c_error.store(cb);
}

void QuorixPlayerSetStatsCallback(void* handle, QuorixPlayerStatsCallback cb) {
  if (PlayerContext* context = ContextOf(handle)) context->c_stats.store(cb);
}

void QuorixPlayerSetAudioWaveformCallback(void* handle, QuorixPlayerAudioWaveformCallback cb) {
  if (PlayerContext* context = ContextOf(handle)) context->c_waveform.store(cb);
}

void QuorixPlayerSetKey(void* handle, const char* key) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->set_key(TextOf(key));
}

void QuorixPlayerSetSecretKey(void* handle, const char* secret_key) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->set_secret_key(TextOf(secret_key));
}

const char* QuorixPlayerGetKey(void* handle) {
  QuorixPlayer* player = PlayerOf(handle);
  return player != nullptr ? player->key().c_str() : EmptyCText();
}

const char* QuorixPlayerGetSecretKey(void* handle) {
  QuorixPlayer* player = PlayerOf(handle);
  return player != nullptr ? player->secret_key().c_str() : EmptyCText();
}

void QuorixPlayerSetLiveConfig(void* handle, const char* stream_id) {
  QuorixPlayer* player = PlayerOf(handle);
  if (player == nullptr) return;
  QuorixPlayerLiveConfig config;
  config.set_stream_id(stream_id);
  player->Setup(&config);
}

void QuorixPlayerSetPlaybackConfig(void* handle, const char* playback_id) {
  QuorixPlayer* player = PlayerOf(handle);
  if (player == nullptr) return;
  QuorixPlayerPlaybackConfig config;
  config.set_playback_id(playback_id);
  player->Setup(&config);
}

uint64_t QuorixPlayerGetCodecSize(void* handle) {
  QuorixPlayer* player = PlayerOf(handle);
  return player != nullptr ? player->EnumerateVideoCodecs().size() : 0;
}

void QuorixPlayerGetCodecDetail(void* handle, int codec_index, QuorixPlayerCodecDetail* detail) {
  const QuorixPlayerVideoCodec* codec = CodecAt(handle, codec_index);
  if (codec == nullptr || detail == nullptr) return;
  CopyField(codec->name(), detail->name);
  CopyField(codec->description(), detail->description);
  CopyField(codec->codec(), detail->codec);
  detail->hardware = codec->hardware() ? 1 : 0;
}

int QuorixPlayerGetCodecGpuSize(void* handle, int codec_index) {
  const QuorixPlayerVideoCodec* codec = CodecAt(handle, codec_index);
  return codec != nullptr ? static_cast<int>(codec->gpus().size()) : 0;
}

void QuorixPlayerGetCodecGpuDetail(void* handle, int codec_index, int gpu_index, void* name_utf16) {
  const QuorixPlayerVideoCodec* codec = CodecAt(handle, codec_index);
  if (codec == nullptr || name_utf16 == nullptr || gpu_index < 0) return;
  const auto& gpus = codec->gpus();
  if (static_cast<std::size_t>(gpu_index) >= gpus.size()) return;
  char16_t units[kGpuNameMaxUnits];
  const std::size_t n =
      ToUtf16(gpus[static_cast<std::size_t>(gpu_index)]->name(), units, kGpuNameMaxUnits);
  // The caller's buffer need not be aligned for 16-bit access.
  std::memcpy(name_utf16, units, n * sizeof(char16_t));
}

void QuorixPlayerSetVideoCodecName(void* handle, const char* name) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->set_video_codec_name(TextOf(name));
}

void QuorixPlayerSetGpu(void* handle, int gpu_index) {
  if (QuorixPlayer* player = PlayerOf(handle)) {
    player->set_video_codec_gpu(static_cast<unsigned short>(gpu_index & 0xFFFF));
  }
}

void QuorixPlayerSetHwnd(void* handle, HWND window) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->set_hwnd(window);
}

HWND QuorixPlayerGetHwnd(void* handle) {
  QuorixPlayer* player = PlayerOf(handle);
  return player != nullptr ? player->hwnd() : nullptr;
}

void QuorixPlayerSetBufferTime(void* handle, uint16_t milliseconds) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->set_buffer_time(milliseconds);
}

uint16_t QuorixPlayerGetBufferTime(void* handle) {
  QuorixPlayer* player = PlayerOf(handle);
  return player != nullptr ? player->buffer_time() : 0;
}

void QuorixPlayerSetVolume(void* handle, uint16_t volume) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->set_volume(volume);
}

uint16_t QuorixPlayerGetVolume(void* handle) {
  QuorixPlayer* player = PlayerOf(handle);
  return player != nullptr ? player->volume() : 0;
}

void QuorixPlayerSetBackgroundColor(void* handle, int argb) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->set_background_color(argb);
}

int QuorixPlayerGetBackgroundColor(void* handle) {
  QuorixPlayer* player = PlayerOf(handle);
  return player != nullptr ? player->background_color() : 0;
}

void QuorixPlayerPlay(void* handle) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->Play();
}

void QuorixPlayerPause(void* handle) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->Pause();
}

void QuorixPlayerSeek(void* handle, int64_t position_ms) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->Seek(position_ms);
}

void QuorixPlayerMute(void* handle) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->Mute();
}

void QuorixPlayerUnMute(void* handle) {
  if (QuorixPlayer* player = PlayerOf(handle)) player->Unmute();
}

}  // extern "C"
