#include "video/present/playback_timeline.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>

#include "platform/event.h"
#include "video/decode/bitstream/av1_obu_types.h"
#include "video/decode/bitstream/h264_nal_types.h"

namespace quorix::video {

namespace {

// The play position may trail the last shown picture by this much (seconds) before it counts as
// a jump back (a seek) rather than jitter of the sound's clock.
constexpr double kBackwardSeekTolerance = 0.5;
// Longest single wait for a unit that is not due yet, so that a pause, a seek or a stop is
// noticed promptly (milliseconds).
constexpr std::uint32_t kMaxWaitMs = 20;

std::uint64_t Bytes(const MediaFrame& frame) {
  return frame.size > 0 ? static_cast<std::uint64_t>(frame.size) : 0u;
}

}  // namespace

bool PlaybackTimeline::IsKey(const MediaFrame& frame) const {
  switch (codec_.load(std::memory_order_relaxed)) {
    case VideoCodecType::H264:
      return frame.nal_type == kH264NalIdrSlice;
    case VideoCodecType::AV1:
      return frame.obu_type == kAv1ObuSequenceHeader;
    default:
      return true;
  }
}

std::size_t PlaybackTimeline::PictureStart(std::size_t i) const {
  while (i > 0 && kept_[i - 1]->play_time == kept_[i]->play_time) --i;
  return i;
}

std::size_t PlaybackTimeline::NextPicture(std::size_t i) const {
  const std::int64_t at = kept_[i]->play_time;
  while (i < kept_.size() && kept_[i]->play_time == at) ++i;
  return i;
}

std::int64_t PlaybackTimeline::DecodeDue(std::size_t i) const {
  const std::size_t end = std::min(kept_.size(), i + kReorderUnits);
  std::int64_t due = kept_[i]->play_time;
  for (std::size_t k = i + 1; k < end; ++k) due = std::min(due, kept_[k]->play_time);
  return due;
}

void PlaybackTimeline::Progress() {
  if (platform::Event* event = progress_.load(std::memory_order_acquire)) event->Set();
}

bool PlaybackTimeline::Push(MediaFramePtr frame) {
  if (!frame) return true;
  const std::uint32_t timestamp = frame->rtp_timestamp;
  const bool first = first_frame_.exchange(false, std::memory_order_relaxed);
  // The step is a signed 32-bit difference: a wrap past 2^32 is a normal step forward, and a step
  // backwards (units in decoding order behind a later one) moves back instead of 2^32 ahead.
  if (first) {
    frame->play_time = running_position_.load(std::memory_order_relaxed);
  } else {
    const auto step =
        static_cast<std::int32_t>(timestamp - last_timestamp_.load(std::memory_order_relaxed));
    frame->play_time = running_position_.fetch_add(step, std::memory_order_relaxed) + step;
  }
  last_timestamp_.store(timestamp, std::memory_order_relaxed);
  const std::int64_t play_time = frame->play_time;

  std::lock_guard<platform::Mutex> guard(lock_);
  if (first && newest_pushed_ && !(kept_.empty() && staging_.empty())) {
    continuation_limit_ = newest_pushed_;
  }
  if (continuation_limit_) {
    if (play_time <= *continuation_limit_) return false;  // kept from the window before
    continuation_limit_.reset();
  }
  newest_pushed_ = newest_pushed_ ? std::max(*newest_pushed_, play_time) : play_time;
  held_bytes_->fetch_add(Bytes(*frame), std::memory_order_relaxed);
  staged_bytes_ += Bytes(*frame);
  staging_.push_back(std::move(frame));

  const std::int64_t end = window_end_.load(std::memory_order_relaxed);
  // The window's last unit releases the window; a unit past the end does too (an end of 0 means
  // none is known yet).
  if (end > 0 && play_time >= end) {
    window_end_reached_.store(true, std::memory_order_release);
    FlushLocked();
    return true;
  }
  if (staging_.size() >= (kFirstBatch << batch_exponent_)) {
    FlushLocked();
    batch_exponent_ = std::min(batch_exponent_ + 1, kMaxBatchExponent);
  } else if (staged_bytes_ > kStagingByteLimit) {
    FlushLocked();  // large units: released by bytes before the batch count
  }
  return true;
}

void PlaybackTimeline::Flush() {
  std::lock_guard<platform::Mutex> guard(lock_);
  FlushLocked();
}

void PlaybackTimeline::FlushLocked() {
  if (staging_.empty()) return;
  // The staged units go before the kept ones that lie later on the timeline (the 64-bit
  // timeline is compared, not the RTP timestamps, which restart near 0 after a wrap), which
  // start at a key picture, as every window does. A reordered stream's last kept units may lie
  // later than the staged units that follow them in decoding order (a reference picture before
  // the B-pictures shown ahead of it): they are not a later block, and the staged units follow.
  std::int64_t last_staged = staging_.front()->play_time;
  for (const MediaFramePtr& frame : staging_) last_staged = std::max(last_staged, frame->play_time);
  std::size_t insert_at = kept_.size();
  for (std::size_t i = kept_.size(); i > 0 && kept_[i - 1]->play_time > last_staged; --i) {
    if (IsKey(*kept_[i - 1])) insert_at = PictureStart(i - 1);
  }
  const std::size_t count = staging_.size();
  kept_.insert(kept_.begin() + static_cast<std::ptrdiff_t>(insert_at),
               std::make_move_iterator(staging_.begin()), std::make_move_iterator(staging_.end()));
  staging_.clear();
  staged_bytes_ = 0;
  // The read position stays on the unit it pointed at (or the one being decoded).
  if (insert_at < read_ || (insert_at == read_ && borrowed_ != nullptr)) read_ += count;
}

void PlaybackTimeline::MarkRecordingEnd() {
  std::lock_guard<platform::Mutex> guard(lock_);
  recording_end_ = true;
}

PlaybackTimeline::Pick PlaybackTimeline::Next(std::optional<double> position_s,
                                              std::optional<double> last_shown_s, bool ahead) {
  std::lock_guard<platform::Mutex> guard(lock_);
  ReleaseBehindLocked(position_s
                          ? static_cast<std::int64_t>(std::floor(*position_s * kTicksPerSecond))
                          : INT64_MAX);
  Pick pick;
  const std::size_t size = kept_.size();
  auto seconds_at = [this](std::size_t i) {
    return static_cast<double>(kept_[i]->play_time) / static_cast<double>(kTicksPerSecond);
  };
  if (position_s && size > 0) {
    const double position = *position_s;
    // Forward: a key picture already due beyond the read position lets everything before it go
    // undecoded (a forward seek, or decoding that fell behind).
    std::size_t jump = read_;
    for (std::size_t i = read_ + 1; i < size && seconds_at(i) <= position; ++i) {
      if (!IsKey(*kept_[i])) continue;
      const std::size_t start = PictureStart(i);
      if (start > read_ && (read_ >= size || kept_[start]->play_time != kept_[read_]->play_time))
        jump = start;
    }
    if (jump != read_) {
      read_ = jump;
    } else if (last_shown_s && position + kBackwardSeekTolerance < *last_shown_s) {
      // Backward: decode again from the newest key picture at or before the position.
      std::size_t from = 0;
      for (std::size_t i = 0; i < size && seconds_at(i) <= position; ++i) {
        if (IsKey(*kept_[i])) from = PictureStart(i);
      }
      read_ = from;
      pick.rewound = true;
    }
  }
  if (read_ >= size) {
    pick.kind = recording_end_ && staging_.empty() ? Pick::kEnded : Pick::kEmpty;
    return pick;
  }
  const double at = static_cast<double>(DecodeDue(read_)) / static_cast<double>(kTicksPerSecond);
  if (position_s && at > *position_s && !ahead) {
    pick.kind = Pick::kWait;
    const double ms = std::ceil((at - *position_s) * 1000.0);
    pick.wait_ms = static_cast<std::uint32_t>(std::clamp(ms, 1.0, static_cast<double>(kMaxWaitMs)));
    return pick;
  }
  pick.kind = Pick::kDecode;
  pick.frame = kept_[read_].get();
  borrowed_ = pick.frame;
  // A picture already overtaken by the next due one is decoded (later pictures depend on it)
  // but not drawn.
  const std::size_t next = NextPicture(read_);
  pick.draw =
      !(position_s && next < size &&
        static_cast<double>(DecodeDue(next)) / static_cast<double>(kTicksPerSecond) <= *position_s);
  return pick;
}

void PlaybackTimeline::Done() {
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    borrowed_ = nullptr;
    if (orphan_) {
      held_bytes_->fetch_sub(Bytes(*orphan_), std::memory_order_relaxed);
      orphan_.reset();
    } else {
      ++read_;
    }
  }
  Progress();
}

void PlaybackTimeline::Reset() {
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    std::uint64_t bytes = 0;
    for (MediaFramePtr& frame : staging_) bytes += Bytes(*frame);
    staging_.clear();
    staged_bytes_ = 0;
    for (MediaFramePtr& frame : kept_) {
      if (frame.get() == borrowed_) {
        orphan_ = std::move(frame);  // still being decoded; Done frees it
      } else {
        bytes += Bytes(*frame);
      }
    }
    kept_.clear();
    held_bytes_->fetch_sub(std::min(bytes, held_bytes_->load(std::memory_order_relaxed)),
                           std::memory_order_relaxed);
    read_ = 0;
    recording_end_ = false;
    newest_pushed_.reset();
    continuation_limit_.reset();
  }
  first_frame_.store(true, std::memory_order_relaxed);
  last_timestamp_.store(0, std::memory_order_relaxed);
  window_end_reached_.store(false, std::memory_order_relaxed);
  Progress();
}

void PlaybackTimeline::ReleaseBehind(std::int64_t position_ticks) {
  {
    std::lock_guard<platform::Mutex> guard(lock_);
    ReleaseBehindLocked(position_ticks);
  }
}

void PlaybackTimeline::ReleaseBehindLocked(std::int64_t position_ticks) {
  const std::size_t read = std::min(read_, kept_.size());
  if (read == 0) return;
  const std::size_t reference = read < kept_.size() ? read : read - 1;
  const std::int64_t limit = std::min(kept_[reference]->play_time, position_ticks) - kHistoryTicks;
  // Keep everything from the newest key picture at or before the limit: a seek back into the
  // history decodes from there.
  std::size_t keep_from = 0;
  bool found = false;
  for (std::size_t i = 0; i < read; ++i) {
    if (kept_[i]->play_time > limit) break;
    if (IsKey(*kept_[i])) {
      keep_from = PictureStart(i);
      found = true;
    }
  }
  if (!found && kept_.front()->play_time < limit - kHistoryTicks) {
    // No key picture for twice the history: bound the memory anyway.
    while (keep_from < read && kept_[keep_from]->play_time <= limit) ++keep_from;
  }
  if (keep_from == 0) return;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < keep_from; ++i) bytes += Bytes(*kept_[i]);
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(keep_from));
  held_bytes_->fetch_sub(bytes, std::memory_order_relaxed);
  read_ -= keep_from;
}

bool PlaybackTimeline::KeptRange(std::int64_t* first_ticks, std::int64_t* last_ticks) {
  std::lock_guard<platform::Mutex> guard(lock_);
  if (kept_.empty()) return false;
  if (first_ticks != nullptr) *first_ticks = kept_.front()->play_time;
  if (last_ticks != nullptr) *last_ticks = kept_.back()->play_time;
  return true;
}

bool PlaybackTimeline::Newest(std::int64_t* ticks) {
  std::lock_guard<platform::Mutex> guard(lock_);
  if ((kept_.empty() && staging_.empty()) || !newest_pushed_) return false;
  *ticks = *newest_pushed_;
  return true;
}

bool PlaybackTimeline::ReadTime(std::int64_t* ticks) {
  std::lock_guard<platform::Mutex> guard(lock_);
  if (kept_.empty()) return false;
  *ticks = kept_[std::min(read_, kept_.size() - 1)]->play_time;
  return true;
}

bool PlaybackTimeline::ReadToEnd() {
  std::lock_guard<platform::Mutex> guard(lock_);
  return read_ >= kept_.size() && staging_.empty();
}

std::size_t PlaybackTimeline::size() {
  std::lock_guard<platform::Mutex> guard(lock_);
  return kept_.size();
}

std::size_t PlaybackTimeline::read_position() {
  std::lock_guard<platform::Mutex> guard(lock_);
  return read_;
}

int PlaybackTimeline::batch_exponent() {
  std::lock_guard<platform::Mutex> guard(lock_);
  return batch_exponent_;
}

}  // namespace quorix::video
