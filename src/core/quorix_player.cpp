// QuorixPlayer: the exported player. It holds only its context; every operation forwards to it
// and does nothing (accessors answer their empty value) before Init.
//
// Threads: the application's. Nothing is thrown across the interface.
#include <quorix/player/player.hpp>

#include "core/player_context.h"
#include "core/session_attach.h"
#include "video/decode/codec_enumeration.h"

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quorix::player {

namespace {

// Empty results before Init. They live as long as the library.
const std::string& EmptyText() {
  static const std::string* const text = new std::string();
  return *text;
}

const std::vector<QuorixPlayerVideoCodec*>& EmptyCodecList() {
  static const auto* const list = new std::vector<QuorixPlayerVideoCodec*>();
  return *list;
}

}  // namespace

QuorixPlayer::QuorixPlayer() : context_(nullptr) {}

QuorixPlayer::~QuorixPlayer() {
  // The context's destructor shuts the session down first (joining every library thread), so no
  // event follows and nothing the threads use is freed under them.
  delete context_;
  context_ = nullptr;
}

QuorixPlayer& QuorixPlayer::operator=(const QuorixPlayer& other) {
  context_ = other.context_;
  return *this;
}

bool QuorixPlayer::Init() {
  if (context_ != nullptr) return true;
  try {
    std::unique_ptr<PlayerContext> context(new (std::nothrow) PlayerContext);
    if (!context) return false;
    context->owner = this;
    context->error = std::make_unique<QuorixPlayerErrorImpl>();
    context->stats = std::make_unique<QuorixPlayerStatsImpl>();

    // The session: stream, audio and video pipelines, network and statistics threads (idle
    // until Play), with the core's hooks installed.
    if (!quorix::core::AttachSession(context.get())) return false;

    // Probes the decoders and GPUs once, here on the application's thread.
    std::vector<VideoCodecEntry> entries;
    quorix::video::EnumerateDecoders(&entries);
    context->AdoptCodecEntries(std::move(entries));

    context_ = context.release();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void QuorixPlayer::Setup(QuorixPlayerConfig* config) {
  if (context_ != nullptr) context_->Setup(config);
}

// Play, Pause and Seek live in playback_control.cpp.

void QuorixPlayer::Mute() {
  if (context_ != nullptr) context_->SetMuted(true);
}

void QuorixPlayer::Unmute() {
  if (context_ != nullptr) context_->SetMuted(false);
}

void QuorixPlayer::SetListener(QuorixPlayerListener* listener) {
  if (context_ != nullptr) context_->listener.store(listener, std::memory_order_release);
}

const std::vector<QuorixPlayerVideoCodec*>& QuorixPlayer::EnumerateVideoCodecs() {
  return context_ != nullptr ? context_->codecs : EmptyCodecList();
}

// The getters below allocate a fresh text object; an allocation failure answers the empty text
// rather than throwing into the application.
const std::string& QuorixPlayer::key() {
  if (context_ == nullptr) return EmptyText();
  try {
    return context_->Key();
  } catch (const std::bad_alloc&) {
    return EmptyText();
  }
}

void QuorixPlayer::set_key(const std::string& key) {
  if (context_ != nullptr) context_->SetKey(key);
}

const std::string& QuorixPlayer::secret_key() {
  if (context_ == nullptr) return EmptyText();
  try {
    return context_->SecretKey();
  } catch (const std::bad_alloc&) {
    return EmptyText();
  }
}

void QuorixPlayer::set_secret_key(const std::string& secret_key) {
  if (context_ != nullptr) context_->SetSecretKey(secret_key);
}

const std::string& QuorixPlayer::video_codec_name() {
  if (context_ == nullptr) return EmptyText();
  try {
    return context_->VideoCodecName();
  } catch (const std::bad_alloc&) {
    return EmptyText();
  }
}

void QuorixPlayer::set_video_codec_name(const std::string& name) {
  if (context_ != nullptr) context_->SetVideoCodecName(name);
}

unsigned short QuorixPlayer::volume() { return context_ != nullptr ? context_->Volume() : 0; }

void QuorixPlayer::set_volume(unsigned short volume) {
  if (context_ != nullptr) context_->SetVolume(volume);
}

unsigned short QuorixPlayer::buffer_time() {
  return context_ != nullptr ? context_->buffer_time.load(std::memory_order_relaxed) : 0;
}

void QuorixPlayer::set_buffer_time(unsigned short milliseconds) {
  if (context_ != nullptr) context_->SetBufferTime(milliseconds);
}

unsigned short QuorixPlayer::video_codec_gpu() {
  return context_ != nullptr ? context_->gpu_index.load(std::memory_order_relaxed) : 0;
}

void QuorixPlayer::set_video_codec_gpu(unsigned short index) {
  if (context_ != nullptr) context_->SetVideoCodecGpu(index);
}

int QuorixPlayer::background_color() {
  return context_ != nullptr ? context_->BackgroundColor() : 0;
}

void QuorixPlayer::set_background_color(int argb) {
  if (context_ != nullptr) context_->SetBackgroundColor(argb);
}

HWND QuorixPlayer::hwnd() {
  return context_ != nullptr ? context_->window.load(std::memory_order_relaxed) : nullptr;
}

void QuorixPlayer::set_hwnd(HWND window) {
  if (context_ != nullptr) context_->window.store(window, std::memory_order_relaxed);
}

void* QuorixPlayer::instance() { return context_; }

}  // namespace quorix::player
