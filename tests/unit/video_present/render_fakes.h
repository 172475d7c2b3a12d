// Test doubles for the video pipeline: a clock the test advances, a decoder back-end that records
// what reached it, a surface that counts what was asked of it, and an audio position the test
// sets. Only the parts that cannot run here for real (time, GPU decoders, a window) are replaced.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/event.h"
#include "video/decode/decoder_impl.h"
#include "video/decode/media_frame.h"
#include "video/present/pacing_clock.h"
#include "video/present/playback_time_source.h"
#include "video/present/video_render.h"
#include "video/present/video_surface.h"

namespace quorix::video::testing {

// Virtual time in microseconds. A sleeping presentation thread stays asleep until the test moves
// the time to (or past) its deadline, or the wake event is set; the test can wait until the
// thread is asleep, so every step is deterministic whatever the machine's speed.
class ManualClock final : public PacingClock {
 public:
  double NowSeconds() override { return static_cast<double>(now_us_.load()) / 1e6; }

  bool SleepOn(platform::Event& wake, std::uint32_t milliseconds) override {
    const std::int64_t deadline = now_us_.load() + static_cast<std::int64_t>(milliseconds) * 1000;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sleeping_ = true;
      deadline_us_ = deadline;
      sleeps_.push_back(milliseconds);
      ++sleep_count_;
    }
    changed_.notify_all();
    bool woken = false;
    while (now_us_.load() < deadline) {
      if (wake.Wait(1)) {
        woken = true;
        break;
      }
    }
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sleeping_ = false;
    }
    changed_.notify_all();
    return woken;
  }

  // Waits (real time, generously bounded) until the thread sleeps after `after_count` sleeps.
  bool WaitForSleep(std::uint64_t after_count = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return sleeping_ && sleep_count_ > after_count; });
  }
  // Ends the current sleep and waits until the thread sleeps again. false when it did not
  // sleep again within the bound (it ended, or it is stuck).
  bool Step() {
    std::uint64_t count;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sleeping_; }))
        return false;
      count = sleep_count_;
      now_us_.store(std::max(now_us_.load(), deadline_us_));
    }
    return WaitForSleep(count);
  }
  // Steps until `done` holds while the thread sleeps, at most `max_steps` times.
  bool RunUntil(const std::function<bool()>& done, int max_steps = 5000) {
    for (int i = 0; i < max_steps; ++i) {
      if (!WaitForSleep()) return false;
      if (done()) return true;
      if (!Step()) return false;
    }
    return done();
  }
  void Advance(std::int64_t microseconds) { now_us_.fetch_add(microseconds); }

  std::vector<std::uint32_t> Sleeps() {
    std::lock_guard<std::mutex> guard(mutex_);
    return sleeps_;
  }
  void ClearSleeps() {
    std::lock_guard<std::mutex> guard(mutex_);
    sleeps_.clear();
  }

 private:
  std::atomic<std::int64_t> now_us_{1'000'000};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool sleeping_ = false;
  std::int64_t deadline_us_ = 0;
  std::uint64_t sleep_count_ = 0;
  std::vector<std::uint32_t> sleeps_;
};

// What a fake back-end saw, shared with the test (which owns it).
struct DecodeLog {
  struct Unit {
    std::uint32_t rtp_timestamp;
    std::int64_t play_time;
    std::uint8_t nal_type;
    std::uint8_t obu_type;
    std::vector<std::uint8_t> bytes;
  };
  std::mutex mutex;
  std::vector<Unit> units;
  std::vector<std::uint8_t> sps, pps, sequence_header;
  std::vector<std::vector<std::uint8_t>> fed;  // parameter sets handed over in band
  int inits = 0;
  int closes = 0;
  int destroyed = 0;

  std::vector<Unit> Units() {
    std::lock_guard<std::mutex> guard(mutex);
    return units;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> guard(mutex);
    return units.size();
  }
};

// Produces one solid I420 (or NV12) picture per unit of the configured size, which the test may
// change between units; optionally costs virtual time per unit.
class FakeDecoder final : public DecoderImpl {
 public:
  struct Options {
    std::atomic<bool> init_succeeds{true};
    bool produce_pictures = true;
    bool takes_parameter_sets_in_band = false;
    PixelFormat format = PixelFormat::I420;
    std::atomic<std::int32_t> width{64};
    std::atomic<std::int32_t> height{32};
    ManualClock* clock = nullptr;  // advanced by cost_us per decoded unit
    std::int64_t cost_us = 0;
    // Runs at the start of every Decode, on the presentation thread, before the frame is read.
    std::function<void()> on_decode;
  };

  FakeDecoder(DecodeLog* log, Options* options) : log_(log), options_(options) {}
  ~FakeDecoder() override {
    std::lock_guard<std::mutex> guard(log_->mutex);
    ++log_->destroyed;
  }

  bool Init(DecoderCallback* cb, const CodecConfig* config) override {
    callback = cb;
    std::lock_guard<std::mutex> guard(log_->mutex);
    ++log_->inits;
    auto copy = [](const std::uint8_t* p, std::uint64_t n) {
      return p == nullptr ? std::vector<std::uint8_t>() : std::vector<std::uint8_t>(p, p + n);
    };
    log_->sps = copy(config->sps, config->sps_size);
    log_->pps = copy(config->pps, config->pps_size);
    log_->sequence_header = copy(config->av1_sequence_header, config->av1_sequence_header_size);
    return options_->init_succeeds;
  }

  void Decode(const std::uint8_t* data, std::int32_t size, MediaFrame* frame) override {
    callback->OnInputSubmitted();
    if (options_->on_decode) options_->on_decode();
    {
      std::lock_guard<std::mutex> guard(log_->mutex);
      log_->units.push_back({frame->rtp_timestamp, frame->play_time, frame->nal_type,
                             frame->obu_type, std::vector<std::uint8_t>(data, data + size)});
    }
    if (options_->clock != nullptr) options_->clock->Advance(options_->cost_us);
    if (!options_->produce_pictures) return;
    const std::int32_t w = options_->width.load(), h = options_->height.load();
    luma_.assign(static_cast<std::size_t>(w * h), 100);
    chroma_.assign(static_cast<std::size_t>(w * h), 128);
    y_plane = luma_.data();
    u_plane = chroma_.data();
    v_plane = chroma_.data() + w * h / 2;
    uv_plane = chroma_.data();
    y_stride = w;
    uv_stride = (w + 1) / 2;
    callback->SetWidth(w);
    callback->SetHeight(h);
    callback->SetPixelFormat(options_->format);
    // No reordering: the picture is the unit's own.
    picture_timestamp = frame->rtp_timestamp;
    callback->OnPictureReady();
  }

  void Close() override {
    std::lock_guard<std::mutex> guard(log_->mutex);
    ++log_->closes;
  }

  bool FeedParameterSet(const std::uint8_t* unit, std::int32_t size) override {
    if (!options_->takes_parameter_sets_in_band) return false;
    std::lock_guard<std::mutex> guard(log_->mutex);
    log_->fed.emplace_back(unit, unit + size);
    return true;
  }

 private:
  DecodeLog* log_;
  Options* options_;
  std::vector<std::uint8_t> luma_, chroma_;
};

// Counts the calls the pipeline makes on its surface.
class RecordingSurface final : public VideoSurface {
 public:
  struct Counters {
    std::atomic<int> inits{0}, releases{0}, clears{0}, draws{0}, uploads_i420{0}, uploads_nv12{0};
    std::atomic<int> prepares{0}, picture_releases{0};
    std::atomic<int> inits_at_first_prepare{-1};  // Init calls made before the first Prepare
    std::atomic<bool> init_succeeds{true};
    std::atomic<bool> draw_succeeds{true};
  };
  explicit RecordingSurface(Counters* counters) : counters_(counters) {}

  bool Init() override {
    ++counters_->inits;
    window_width = 1280;
    window_height = 720;
    initialised = counters_->init_succeeds.load();
    return initialised;
  }
  void Release() override {
    ++counters_->releases;
    initialised = false;
  }
  bool Prepare() override {
    if (counters_->prepares++ == 0) counters_->inits_at_first_prepare = counters_->inits.load();
    return true;
  }
  // As the default (everything goes), counted on its own as well.
  void ReleasePicture() override {
    ++counters_->picture_releases;
    Release();
  }
  bool Clear() override {
    ++counters_->clears;
    return true;
  }
  void UploadI420(const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, std::int32_t,
                  std::int32_t) override {
    ++counters_->uploads_i420;
  }
  void UploadNV12(const std::uint8_t*, const std::uint8_t*) override { ++counters_->uploads_nv12; }
  bool Draw() override {
    ++counters_->draws;
    return counters_->draw_succeeds.load();
  }

 private:
  Counters* counters_;
};

// The audio position the test sets (seconds on the recording's timeline).
class FakeTimeSource final : public PlaybackTimeSource {
 public:
  bool CurrentPlaybackSeconds(double* seconds) override {
    if (!playing_.load()) return false;
    *seconds = seconds_.load();
    return true;
  }
  void Set(double seconds) {
    seconds_.store(seconds);
    playing_.store(true);
  }

 private:
  std::atomic<bool> playing_{false};
  std::atomic<double> seconds_{0.0};
};

// One access unit: 00 00 00 01 + a NAL header byte (H.264) or one OBU header byte (AV1) and a
// byte that identifies it in the decode log.
// The bytes of a unit MakeUnit makes.
inline constexpr std::uint64_t kUnitBytes = 6;

// The description's H.264 parameter sets, handed to `render` as the session does, with the
// playback clock starting at `presentation_start` (90 kHz).
inline void DescribeParameterSets(VideoRender& render, std::span<const std::uint8_t> sps,
                                  std::span<const std::uint8_t> pps,
                                  std::int64_t presentation_start = 0) {
  VideoSessionSetup setup;
  setup.presentation_start = presentation_start;
  setup.has_video = true;
  setup.sps = sps;
  setup.pps = pps;
  render.ApplySession(setup);
}

// A decoder choice of `codec` alone (the back-end comes from the test's factory).
inline DecoderSelection CodecOnly(VideoCodecType codec) {
  DecoderSelection selection;
  selection.codec = codec;
  return selection;
}

inline MediaFramePtr MakeUnit(std::uint32_t rtp_timestamp, std::uint8_t nal_type,
                              std::uint8_t obu_type, std::uint8_t tag = 0) {
  std::uint8_t bytes[6] = {0, 0, 0, 1, static_cast<std::uint8_t>(nal_type | 0x60), tag};
  if (obu_type != 0) bytes[4] = static_cast<std::uint8_t>(obu_type << 3);
  MediaFramePtr frame = CreateMediaFrame(MediaFrame::kVideo, bytes, sizeof(bytes));
  frame->rtp_timestamp = rtp_timestamp;
  frame->nal_type = nal_type;
  frame->obu_type = obu_type;
  return frame;
}

}  // namespace quorix::video::testing
