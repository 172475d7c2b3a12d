/*
 * Queues packets in push order and plays them through one decoder that may run ahead of the
 * output. Push appends at the back and evicts from the front, DecodeAhead turns the oldest packets
 * into PCM, and Take plays or drops the front. They share one rule: the first `decoded_` entries
 * of `packets_` are the decoded ones. A packet that leaves unplayed therefore passes through
 * ForgetFrontLocked before it is recycled or popped.
 */
#include "audio/live_queue.h"

#include <mutex>

namespace quorix::audio {

bool LiveQueue::OpenDecoder() {
  std::lock_guard<platform::Mutex> lock(lock_);
  return decoder_.Open();
}

void LiveQueue::CloseDecoder() {
  std::lock_guard<platform::Mutex> lock(lock_);
  decoder_.Close();
}

bool LiveQueue::Push(video::MediaFramePtr frame, float seconds, float start_seconds) {
  if (frame == nullptr) return false;
  // Declared before the guard, so it is destroyed after the guard has unlocked.
  EntryQueue overflow;  // released outside the lock
  std::lock_guard<platform::Mutex> lock(lock_);
  const float received = received_seconds_.load(std::memory_order_relaxed) + seconds;
  received_seconds_.store(received, std::memory_order_relaxed);
  position_.store(start_seconds + received, std::memory_order_relaxed);
  // Measured before the frame is moved into its entry, since a null frame counts as 0 bytes.
  const std::size_t bytes = PacketBytes(frame);
  std::int64_t dropped = 0;
  // Makes room first: with 1500 queued one goes, and the push brings the count back to 1500. The
  // emptiness test ends the loop for a packet larger than kMaxBytes, which is then queued alone.
  while (!packets_.empty() && (packets_.size() >= kMaxPackets || bytes_ + bytes > kMaxBytes)) {
    // At most the first pass rewinds the decoder; after that no entry is decoded and the call
    // returns at once.
    ForgetFrontLocked();
    bytes_ -= PacketBytes(packets_.front().frame);
    overflow.push_back(std::move(packets_.front()));
    packets_.pop_front();
    ++dropped;
  }
  bytes_ += bytes;
  Entry entry;
  entry.frame = std::move(frame);
  packets_.push_back(std::move(entry));
  if (dropped > 0) dropped_.fetch_add(dropped, std::memory_order_relaxed);
  return DecodeDueLocked();
}

std::size_t LiveQueue::DecodeAhead() {
  std::size_t count = 0;
  // One packet per hold of the lock, so that the render thread waits at most one decoding.
  for (;;) {
    std::lock_guard<platform::Mutex> lock(lock_);
    if (!decoder_.is_open() || decoded_ >= kDecodeAheadPackets || decoded_ >= packets_.size()) {
      break;
    }
    Entry& entry = packets_[decoded_];
    // An entry made undecoded by ForgetFrontLocked can still hold its own storage, so a spare is
    // taken only where there is none.
    if (entry.before.opus.empty() && !spare_states_.empty()) {
      entry.before = std::move(spare_states_.back());
      spare_states_.pop_back();
    }
    if (entry.pcm.capacity() == 0 && !spare_pcm_.empty()) {
      entry.pcm = std::move(spare_pcm_.back());
      spare_pcm_.pop_back();
    }
    decoder_.SaveState(&entry.before);
    decoder_.Decode(entry.frame->data.get(), entry.frame->size);
    entry.pcm.assign(decoder_.output(), decoder_.output() + decoder_.decoded_bytes());
    entry.level = decoder_.waveform_level();
    entry.decoded = true;
    ++decoded_;
    ++count;
  }
  if (count > 0) decodes_ahead_.fetch_add(count, std::memory_order_relaxed);
  return count;
}

LiveQueue::Taken LiveQueue::Take(LiveCatchUp* catch_up, LivePacketMoment moment, PcmBuffer* pcm) {
  Taken taken;
  EntryQueue released;  // the packet and its PCM are released outside the lock
  std::lock_guard<platform::Mutex> lock(lock_);
  if (packets_.empty()) return taken;
  Entry& front = packets_.front();
  moment.arrival_time = front.frame->arrival_time;
  // Excludes the front itself: 5 queued gives 4. The empty check above keeps this from wrapping
  // below 0.
  moment.queued_behind = packets_.size() - 1;
  if (DecideLivePacket(catch_up, moment) == LiveAction::kDrop) {
    ForgetFrontLocked();
    taken.kind = Taken::kDropped;
  } else {
    if (front.decoded) {
      pcm->Append(front.pcm.data(), static_cast<std::int32_t>(front.pcm.size()));
      taken.level = front.level;
      // The front is popped below, so the count shrinks with it and still matches the decoded
      // entries at the head.
      --decoded_;
    } else {
      // Nothing was decoded ahead (decoded entries are always the oldest): decode it now, in
      // order, rather than hand out silence.
      decoder_.Decode(front.frame->data.get(), front.frame->size);
      pcm->Append(decoder_.output(), decoder_.decoded_bytes());
      taken.level = decoder_.waveform_level();
      decodes_on_render_.fetch_add(1, std::memory_order_relaxed);
    }
    taken.kind = Taken::kPlayed;
    taken.rtp_timestamp = front.frame->rtp_timestamp;
  }
  bytes_ -= PacketBytes(front.frame);
  RecycleLocked(&front);
  released.push_back(std::move(front));
  packets_.pop_front();
  taken.decode_due = DecodeDueLocked();
  return taken;
}

video::MediaFramePtr LiveQueue::Pop(std::size_t* remaining) {
  EntryQueue released;
  std::lock_guard<platform::Mutex> lock(lock_);
  *remaining = 0;
  if (packets_.empty()) return nullptr;
  ForgetFrontLocked();
  bytes_ -= PacketBytes(packets_.front().frame);
  video::MediaFramePtr frame = std::move(packets_.front().frame);
  RecycleLocked(&packets_.front());
  released.push_back(std::move(packets_.front()));
  packets_.pop_front();
  *remaining = packets_.size();
  return frame;
}

// With 3 decoded, the front's saved state goes back into the decoder, entries 1 and 2 become
// undecoded and the count drops to 0. The front keeps its flag, so callers must remove it next.
void LiveQueue::ForgetFrontLocked() {
  if (packets_.empty() || !packets_.front().decoded) return;
  decoder_.RestoreState(packets_.front().before);
  for (std::size_t i = 1; i < decoded_; ++i) {
    packets_[i].decoded = false;
    packets_[i].pcm.clear();
  }
  decoded_ = 0;
}

void LiveQueue::RecycleLocked(Entry* entry) {
  if (entry->pcm.capacity() > 0 && spare_pcm_.size() < kDecodeAheadPackets) {
    // Clearing a vector keeps its capacity, which is what the next decoding reuses.
    entry->pcm.clear();
    spare_pcm_.push_back(std::move(entry->pcm));
  }
  if (!entry->before.opus.empty() && spare_states_.size() < kDecodeAheadPackets) {
    spare_states_.push_back(std::move(entry->before));
  }
}

// With 2 decoded, 5 queued packets make decoding due but 2 do not, as nothing is left to decode.
bool LiveQueue::DecodeDueLocked() const {
  return decoded_ < kDecodeLowWater && packets_.size() > decoded_;
}

void LiveQueue::Clear() {
  EntryQueue released;
  std::lock_guard<platform::Mutex> lock(lock_);
  // Must precede the swap, which takes away the saved state it reads.
  ForgetFrontLocked();
  released.swap(packets_);
  bytes_ = 0;
  position_.store(0.0f, std::memory_order_relaxed);
  dropped_.store(0, std::memory_order_relaxed);
}

void LiveQueue::RestartReceived() {
  std::lock_guard<platform::Mutex> lock(lock_);
  received_seconds_.store(0.0f, std::memory_order_relaxed);
}

std::size_t LiveQueue::size() const {
  std::lock_guard<platform::Mutex> lock(lock_);
  return packets_.size();
}

std::size_t LiveQueue::decoded_ahead() const {
  std::lock_guard<platform::Mutex> lock(lock_);
  return decoded_;
}

}  // namespace quorix::audio
