// Out-of-line special members of the exported classes. They live in the library, not inline in
// the header, so that each class's vtable and type information are emitted once, here, and an
// application compiled against the header binds to the library's copies.
//
// The abstract classes and the configuration base hold no data: their copies copy nothing.
#include <quorix/player/player.hpp>

namespace quorix::player {

// ---- configurations ---------------------------------------------------------------------------

QuorixPlayerConfig::QuorixPlayerConfig() = default;
QuorixPlayerConfig::QuorixPlayerConfig(const QuorixPlayerConfig&) = default;
QuorixPlayerConfig& QuorixPlayerConfig::operator=(const QuorixPlayerConfig&) = default;
QuorixPlayerConfig::~QuorixPlayerConfig() = default;

// The id is borrowed: copies share the caller's text, Setup copies it into the player.
QuorixPlayerLiveConfig::QuorixPlayerLiveConfig() : stream_id_(nullptr) {}
QuorixPlayerLiveConfig::QuorixPlayerLiveConfig(const QuorixPlayerLiveConfig&) = default;
QuorixPlayerLiveConfig& QuorixPlayerLiveConfig::operator=(const QuorixPlayerLiveConfig&) = default;
QuorixPlayerLiveConfig::~QuorixPlayerLiveConfig() = default;
const char* QuorixPlayerLiveConfig::stream_id() const { return stream_id_; }
void QuorixPlayerLiveConfig::set_stream_id(const char* id) { stream_id_ = id; }

QuorixPlayerPlaybackConfig::QuorixPlayerPlaybackConfig() : playback_id_(nullptr) {}
QuorixPlayerPlaybackConfig::QuorixPlayerPlaybackConfig(const QuorixPlayerPlaybackConfig&) = default;
QuorixPlayerPlaybackConfig& QuorixPlayerPlaybackConfig::operator=(
    const QuorixPlayerPlaybackConfig&) = default;
QuorixPlayerPlaybackConfig::~QuorixPlayerPlaybackConfig() = default;
const char* QuorixPlayerPlaybackConfig::playback_id() const { return playback_id_; }
void QuorixPlayerPlaybackConfig::set_playback_id(const char* id) { playback_id_ = id; }

// ---- abstract result classes ------------------------------------------------------------------

QuorixPlayerError::QuorixPlayerError() = default;
QuorixPlayerError::QuorixPlayerError(const QuorixPlayerError&) = default;
QuorixPlayerError& QuorixPlayerError::operator=(const QuorixPlayerError&) = default;
QuorixPlayerError::~QuorixPlayerError() = default;

QuorixPlayerStatsStream::QuorixPlayerStatsStream() = default;
QuorixPlayerStatsStream::QuorixPlayerStatsStream(const QuorixPlayerStatsStream&) = default;
QuorixPlayerStatsStream& QuorixPlayerStatsStream::operator=(const QuorixPlayerStatsStream&) =
    default;
QuorixPlayerStatsStream::~QuorixPlayerStatsStream() = default;

QuorixPlayerStatsAudioStream::QuorixPlayerStatsAudioStream() = default;
QuorixPlayerStatsAudioStream::QuorixPlayerStatsAudioStream(const QuorixPlayerStatsAudioStream&) =
    default;
QuorixPlayerStatsAudioStream& QuorixPlayerStatsAudioStream::operator=(
    const QuorixPlayerStatsAudioStream&) = default;
QuorixPlayerStatsAudioStream::~QuorixPlayerStatsAudioStream() = default;

QuorixPlayerStatsVideoStream::QuorixPlayerStatsVideoStream() = default;
QuorixPlayerStatsVideoStream::QuorixPlayerStatsVideoStream(const QuorixPlayerStatsVideoStream&) =
    default;
QuorixPlayerStatsVideoStream& QuorixPlayerStatsVideoStream::operator=(
    const QuorixPlayerStatsVideoStream&) = default;
QuorixPlayerStatsVideoStream::~QuorixPlayerStatsVideoStream() = default;

QuorixPlayerStats::QuorixPlayerStats() = default;
QuorixPlayerStats::QuorixPlayerStats(const QuorixPlayerStats&) = default;
QuorixPlayerStats& QuorixPlayerStats::operator=(const QuorixPlayerStats&) = default;
QuorixPlayerStats::~QuorixPlayerStats() = default;

QuorixPlayerGpu::QuorixPlayerGpu() = default;
QuorixPlayerGpu::QuorixPlayerGpu(const QuorixPlayerGpu&) = default;
QuorixPlayerGpu& QuorixPlayerGpu::operator=(const QuorixPlayerGpu&) = default;
QuorixPlayerGpu::~QuorixPlayerGpu() = default;

QuorixPlayerVideoCodec::QuorixPlayerVideoCodec() = default;
QuorixPlayerVideoCodec::QuorixPlayerVideoCodec(const QuorixPlayerVideoCodec&) = default;
QuorixPlayerVideoCodec& QuorixPlayerVideoCodec::operator=(const QuorixPlayerVideoCodec&) = default;
QuorixPlayerVideoCodec::~QuorixPlayerVideoCodec() = default;

// ---- listener ---------------------------------------------------------------------------------

// Every callback is optional: an application overrides only what it wants to hear.
QuorixPlayerListener::QuorixPlayerListener() = default;
QuorixPlayerListener::QuorixPlayerListener(const QuorixPlayerListener&) = default;
QuorixPlayerListener& QuorixPlayerListener::operator=(const QuorixPlayerListener&) = default;
QuorixPlayerListener::~QuorixPlayerListener() = default;
void QuorixPlayerListener::OnAudioWaveform(QuorixPlayer*, short) {}
void QuorixPlayerListener::OnError(QuorixPlayer*, QuorixPlayerError*) {}
void QuorixPlayerListener::OnStateChanged(QuorixPlayer*, QuorixPlayerState) {}
void QuorixPlayerListener::OnStats(QuorixPlayer*, QuorixPlayerStats*) {}

}  // namespace quorix::player
