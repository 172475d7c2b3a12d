/*
 * Merges a looped clip's video units and audio packets into one sequence by position. Live and
 * Window set the starting indices and the end; each Next() then hands out the earlier of the next
 * picture and the next packet and advances that index. Indices count on across loops: the
 * remainder picks the unit in the clip, while the full index gives the position. Positions are
 * compared in exact integer arithmetic, so long runs do not drift.
 */
#include "media_timeline.h"

#include <algorithm>

namespace quorix::service {

// 48 kHz samples = 90 kHz ticks * 8 / 15.
std::uint64_t MediaTimeline::AudioSamples(std::uint64_t g) const {
  // Multiplying by the loop count before dividing keeps rounding from adding up over loops. With a
  // period of 360000 ticks and 200 packets of 960 samples, packet 201 lies at 192000 + 960 =
  // 192960. audio_per_period_ must not be zero.
  const std::uint64_t loop = g / audio_per_period_;
  const std::uint64_t j = g % audio_per_period_;
  return loop * clip_->period_ticks * 8 / 15 + clip_->audio_starts[j];
}

bool MediaTimeline::AudioBefore(std::uint64_t g, std::uint64_t ticks) const {
  // Cross-multiplied form of samples / 48000 < ticks / 90000, with no rounding. For the live end,
  // UINT64_MAX * 8 wraps to 2^64 - 8, which still acts as no end.
  return AudioSamples(g) * 15 < ticks * 8;
}

std::uint64_t MediaTimeline::AudioIndexAtOrAfter(std::uint64_t ticks) const {
  const std::uint64_t loop = ticks / clip_->period_ticks;
  std::uint64_t g = loop * audio_per_period_;
  while (AudioBefore(g, ticks)) ++g;  // at most one period's packets
  return g;
}

namespace {

std::uint64_t AudioPerPeriod(const Clip& clip) {
  // A packet starting at or after the period's end is left out, since the next loop's audio begins
  // there.
  const std::uint64_t period_samples = clip.period_ticks * 8 / 15;
  std::uint64_t n = 0;
  while (n < clip.audio_starts.size() && clip.audio_starts[n] < period_samples) ++n;
  return n;
}

}  // namespace

MediaTimeline MediaTimeline::Live(std::shared_ptr<const Clip> clip, std::uint64_t start_ticks,
                                  std::uint32_t video_base, std::uint32_t audio_base) {
  MediaTimeline t;
  t.clip_ = std::move(clip);
  t.start_ticks_ = start_ticks;
  t.audio_per_period_ = AudioPerPeriod(*t.clip_);
  t.video_base_ = video_base;
  t.audio_base_ = audio_base;
  // Rounds up to the first picture not before the start: with 3600 ticks per frame, a start of
  // 10000 gives unit 3, at 10800.
  t.next_video_ = (start_ticks + t.clip_->frame_ticks - 1) / t.clip_->frame_ticks;
  if (t.audio_per_period_) t.next_audio_ = t.AudioIndexAtOrAfter(start_ticks);
  return t;
}

MediaTimeline MediaTimeline::Window(std::shared_ptr<const Clip> clip, std::int64_t start_ms,
                                    std::int64_t end_ms, std::int64_t duration_ms) {
  start_ms = std::max<std::int64_t>(start_ms, 0);
  end_ms = std::min({end_ms, duration_ms, start_ms + kMaxWindowMs});
  // A start beyond the recording gives an empty window here instead of an end before the start.
  if (end_ms < start_ms) end_ms = start_ms;
  MediaTimeline t = Live(std::move(clip), static_cast<std::uint64_t>(start_ms) * 90, 0, 0);
  t.end_ticks_ = static_cast<std::uint64_t>(end_ms) * 90;
  // The pictures of a window begin at the key frame at or before its first picture, so that a
  // window asked for after a seek can be decoded from its start (the sound begins at the start).
  const Clip& c = *t.clip_;
  if (c.has_video() && t.next_video_ * c.frame_ticks < t.end_ticks_) {
    // start_ticks_ stays put, so pictures before it get media_ticks 0 in Next().
    t.next_video_ = c.DecodableStartAtOrBefore(t.next_video_ * c.frame_ticks) / c.frame_ticks;
  }
  t.first_video_ = t.next_video_;
  return t;
}

// The item's pointers lead into the clip, which clip_ keeps alive.
std::optional<TimelineItem> MediaTimeline::Next() {
  const Clip& c = *clip_;
  const bool video_left = c.has_video() && next_video_ * c.frame_ticks < end_ticks_;
  const bool audio_left = audio_per_period_ > 0 && AudioBefore(next_audio_, end_ticks_);
  if (!video_left && !audio_left) return std::nullopt;
  const std::uint64_t video_ticks = next_video_ * c.frame_ticks;
  // Video goes first at equal positions, so a key frame leads the sound it belongs to.
  const bool take_video = video_left && (!audio_left || !AudioBefore(next_audio_, video_ticks));
  TimelineItem item;
  if (take_video) {
    item.video = true;
    item.units = &c.video[next_video_ % c.video.size()];
    item.rtp_timestamp = static_cast<std::uint32_t>(video_base_ + video_ticks);
    item.media_ticks = video_ticks > start_ticks_ ? video_ticks - start_ticks_ : 0;
    ++next_video_;
  } else {
    const std::uint64_t samples = AudioSamples(next_audio_);
    item.audio = &c.audio[next_audio_ % audio_per_period_].bytes;
    item.rtp_timestamp = static_cast<std::uint32_t>(audio_base_ + samples);
    const std::uint64_t ticks = samples * 15 / 8;
    item.media_ticks = ticks > start_ticks_ ? ticks - start_ticks_ : 0;
    ++next_audio_;
  }
  return item;
}

TimelineRanges MediaTimeline::ranges() const {
  TimelineRanges r;
  if (end_ticks_ == UINT64_MAX) return r;
  const Clip& c = *clip_;
  const std::uint64_t first_video = first_video_;
  // Exclusive end, rounded up: an end of 9000 with 3600-tick frames gives 3, so the last picture
  // is unit 2, at 7200.
  const std::uint64_t end_video = (end_ticks_ + c.frame_ticks - 1) / c.frame_ticks;
  if (c.has_video() && end_video > first_video) {
    r.video_first = static_cast<std::int64_t>(first_video * c.frame_ticks);
    r.video_last = static_cast<std::int64_t>((end_video - 1) * c.frame_ticks);
  }
  if (audio_per_period_) {
    const std::uint64_t first = AudioIndexAtOrAfter(start_ticks_);
    const std::uint64_t end = AudioIndexAtOrAfter(end_ticks_);
    if (end > first) {
      r.audio_first = static_cast<std::int64_t>(AudioSamples(first));
      r.audio_last = static_cast<std::int64_t>(AudioSamples(end - 1));
    }
  }
  return r;
}

}  // namespace quorix::service
