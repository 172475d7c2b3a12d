// The objects the player hands to the application: the error object, the statistics object with
// one object per medium, and the codec list with its GPUs. They implement the abstract classes of
// the C++ interface; the application only ever sees them through those.
//
// Ownership: the player context owns every object here from Init to the player's destruction.
// A statistics object owns its stream objects and a codec object its GPU objects (raw pointers in
// the lists because the interface hands out std::vector<Base*>).
//
// Threads: codec objects are built once on the application's thread and only read afterwards.
// The statistics object is rewritten by the network and statistics threads under the context's
// statistics lock (see event_delivery.cpp). The error object is written only by the network
// thread, which raises the error event.
#pragma once

#include <quorix/player/player.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QuorixPlayerErrorImpl final : public quorix::player::QuorixPlayerError {
 public:
  QuorixPlayerErrorImpl();
  ~QuorixPlayerErrorImpl() override;
  QuorixPlayerErrorImpl(const QuorixPlayerErrorImpl&) = delete;
  QuorixPlayerErrorImpl& operator=(const QuorixPlayerErrorImpl&) = delete;

  const std::string& message() const override;
  int code() const override;
  void set_code(int code);
  // Written by the network thread just before it raises the event; the listener reads it during
  // its OnError call on that thread.
  void set_message(const char* message);

 private:
  std::atomic<int> code_{0};
  std::string message_;
};

// The values of QuorixPlayerStatsStream::type().
inline constexpr int kStatsStreamAudio = 0;
inline constexpr int kStatsStreamVideo = 1;

class QuorixPlayerStatsAudioStreamImpl final : public quorix::player::QuorixPlayerStatsAudioStream {
 public:
  QuorixPlayerStatsAudioStreamImpl(std::string codec_name, int channels, int sample_rate);
  ~QuorixPlayerStatsAudioStreamImpl() override;

  int type() const override;  // kStatsStreamAudio
  const std::string& codec_name() const override;
  int channels() const override;
  int sample_rate() const override;
  long long dropped_packets() const override;
  void set_dropped_packets(long long count);

 private:
  std::string codec_name_;
  int channels_;
  int sample_rate_;  // Hz
  long long dropped_packets_ = 0;
};

class QuorixPlayerStatsVideoStreamImpl final : public quorix::player::QuorixPlayerStatsVideoStream {
 public:
  explicit QuorixPlayerStatsVideoStreamImpl(std::string codec_name);
  ~QuorixPlayerStatsVideoStreamImpl() override;

  int type() const override;  // kStatsStreamVideo
  const std::string& codec_name() const override;
  int width() const override;
  int height() const override;
  int render_width() const override;
  int render_height() const override;
  long long dropped_frames() const override;
  int frame_rate() const override;
  // Sizes in pixels; frames counted over the last statistics interval.
  void Refresh(int width, int height, int render_width, int render_height, long long dropped_frames,
               int frame_rate);
  // The codec's name with the decoder's note, when the session has one (e.g. a fallback).
  void set_codec_name(std::string codec_name) { codec_name_ = std::move(codec_name); }

 private:
  std::string codec_name_;
  int width_ = 0;
  int height_ = 0;
  int render_width_ = 0;
  int render_height_ = 0;
  long long dropped_frames_ = 0;
  int frame_rate_ = 0;
};

class QuorixPlayerStatsImpl final : public quorix::player::QuorixPlayerStats {
 public:
  QuorixPlayerStatsImpl();
  ~QuorixPlayerStatsImpl() override;  // destroys every stream object
  QuorixPlayerStatsImpl(const QuorixPlayerStatsImpl&) = delete;
  QuorixPlayerStatsImpl& operator=(const QuorixPlayerStatsImpl&) = delete;

  float media_time() const override;
  long long received_bytes() const override;
  float buffered_time() const override;
  const std::vector<quorix::player::QuorixPlayerStatsStream*>& streams() const override;

  // Takes ownership of `stream`.
  void Append(quorix::player::QuorixPlayerStatsStream* stream);
  void DestroyStreams();
  // The first stream object of the type, or null.
  QuorixPlayerStatsAudioStreamImpl* FirstAudio();
  QuorixPlayerStatsVideoStreamImpl* FirstVideo();
  void SetTotals(float media_time, long long received_bytes, float buffered_time);

 private:
  std::vector<quorix::player::QuorixPlayerStatsStream*> streams_;  // owned
  float media_time_ = 0;                                           // whole seconds
  long long received_bytes_ = 0;                                   // during the last interval
  float buffered_time_ = 0;                                        // milliseconds
};

class QuorixPlayerVideoCodecGpuImpl final : public quorix::player::QuorixPlayerGpu {
 public:
  explicit QuorixPlayerVideoCodecGpuImpl(std::wstring name);
  ~QuorixPlayerVideoCodecGpuImpl() override;
  const std::wstring& name() const override;

 private:
  std::wstring name_;
};

class QuorixPlayerVideoCodecImpl final : public quorix::player::QuorixPlayerVideoCodec {
 public:
  QuorixPlayerVideoCodecImpl(std::string name, std::string description, std::string codec,
                             bool hardware);
  ~QuorixPlayerVideoCodecImpl() override;  // destroys every GPU object
  QuorixPlayerVideoCodecImpl(const QuorixPlayerVideoCodecImpl&) = delete;
  QuorixPlayerVideoCodecImpl& operator=(const QuorixPlayerVideoCodecImpl&) = delete;

  const std::string& name() const override;
  const std::string& description() const override;
  const std::string& codec() const override;
  bool hardware() const override;
  const std::vector<quorix::player::QuorixPlayerGpu*>& gpus() const override;

  // Takes ownership of `gpu`.
  void Append(quorix::player::QuorixPlayerGpu* gpu);

 private:
  std::vector<quorix::player::QuorixPlayerGpu*> gpus_;  // owned
  std::string name_;
  std::string description_;
  std::string codec_;
  bool hardware_;
};
