#include "service_connection.h"

#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "media_timeline.h"
#include "rtp_packetizer.h"
#include "srtp_sender.h"
#include "stream/interleaved_frame_header.h"

namespace quorix::service {
namespace {

constexpr int kPollSliceMs = 100;         // how often blocked waits look at the stop flag
constexpr int kRequestTimeoutMs = 10000;  // the whole request must arrive within this
constexpr int kSendTimeoutMs = 10000;     // a client that takes nothing for this long is gone
// A recording's client reads no further ahead than its lead, and a paused one not at all: its
// window's sends wait for as long as the connection stays open (a closed one fails the send).
constexpr int kRecordingSendTimeoutMs = 6 * 3600 * 1000;
constexpr std::size_t kMaxReplyBytes = 8192;
constexpr std::size_t kMaxRequestBytes = 8192;

std::int64_t WallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool Stopping(const ServiceContext& c) { return c.stop && c.stop->load(std::memory_order_relaxed); }

// Reads exactly `n` bytes within `timeout_ms` in total. False on close, error, timeout or stop.
bool ReceiveExact(int fd, std::uint8_t* out, std::size_t n, int timeout_ms,
                  const ServiceContext& c) {
  const std::int64_t deadline = SteadyMilliseconds() + timeout_ms;
  std::size_t got = 0;
  while (got < n) {
    if (Stopping(c) || SteadyMilliseconds() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, kPollSliceMs);
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    const ssize_t k = recv(fd, out + got, n - got, 0);
    if (k <= 0) {
      if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return false;
    }
    got += static_cast<std::size_t>(k);
  }
  return true;
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t n, const ServiceContext& c,
             int timeout_ms = kSendTimeoutMs) {
  std::int64_t deadline = SteadyMilliseconds() + timeout_ms;
  std::size_t sent = 0;
  while (sent < n) {
    if (Stopping(c) || SteadyMilliseconds() > deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    const int r = poll(&p, 1, kPollSliceMs);
    if (r < 0 && errno != EINTR) return false;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP)) != 0) return false;  // the client is gone
    if (r <= 0) continue;
    const ssize_t k = send(fd, data + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (k < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    sent += static_cast<std::size_t>(k);
    deadline = SteadyMilliseconds() + timeout_ms;
  }
  return true;
}

bool SendReply(int fd, const std::string& text, std::uint32_t claimed_length,
               const ServiceContext& c) {
  std::vector<std::uint8_t> wire(4 + text.size());
  wire[0] = static_cast<std::uint8_t>(claimed_length >> 24);
  wire[1] = static_cast<std::uint8_t>(claimed_length >> 16);
  wire[2] = static_cast<std::uint8_t>(claimed_length >> 8);
  wire[3] = static_cast<std::uint8_t>(claimed_length);
  std::memcpy(wire.data() + 4, text.data(), text.size());
  return SendAll(fd, wire.data(), wire.size(), c);
}

bool SendReply(int fd, const std::string& text, const ServiceContext& c) {
  return SendReply(fd, text, static_cast<std::uint32_t>(text.size()), c);
}

// Sleeps until `until_ms` (steady clock), or until stop; false when stopped.
bool WaitUntil(std::int64_t until_ms, const ServiceContext& c) {
  while (!Stopping(c)) {
    const std::int64_t left = until_ms - SteadyMilliseconds();
    if (left <= 0) return true;
    poll(nullptr, 0, static_cast<int>(left < kPollSliceMs ? left : kPollSliceMs));
  }
  return false;
}

// Holds the connection open without sending until the client leaves or the service stops.
void Stall(int fd, const ServiceContext& c) {
  std::uint8_t sink[512];
  while (!Stopping(c)) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, kPollSliceMs);
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

// Keys, SSRCs and stream keys come from the system's random source; without it the connection is
// refused rather than served with guessable keys.
bool Random(void* out, std::size_t n) {
  return RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(n)) == 1;
}

bool MakeKeys(const ServiceConfig& config, MediaKeys* k) {
  if (!Random(k->key.data(), k->key.size()) || !Random(&k->ssrc, sizeof k->ssrc)) return false;
  if (config.initial_packet_index == UINT64_MAX) {
    std::uint32_t r = 0;
    if (!Random(&r, sizeof r)) return false;
    k->initial_packet_index = r & 0x7FFFFFFF;
  } else {
    k->initial_packet_index = config.initial_packet_index & 0xFFFFFFFFFFFFull;
  }
  return true;
}

// Frames a medium's packets for the wire and sends them in batches: the packets of one video
// frame (or one audio packet) go out with one send, so the client's receive loop wakes once per
// frame rather than once per packet. Faults that depend on the frame count see the queued packets
// as sent, and whatever is queued goes out before a fault acts, so the wire order is kept.
// Used by the connection's thread only.
class Streamer {
 public:
  // A batch larger than this goes out before the next packet joins it (an IDR frame of a large
  // clip would otherwise grow the buffer without end).
  static constexpr std::size_t kMaxBatchBytes = std::size_t{256} << 10;

  Streamer(int fd, const ServiceContext& c, const FaultPlan& faults, ConnectionReport* report,
           int send_timeout_ms)
      : fd_(fd), c_(c), faults_(faults), report_(report), send_timeout_ms_(send_timeout_ms) {
    batch_.reserve(kMaxBatchBytes + kMaxFrameBytes);
  }

  // Queues one packet, sending the batch first when it is full. False when the connection must
  // end now (sent a fault, the client left, stop).
  bool SendPacket(int channel, SrtpSender* sender, bool protect, std::uint8_t payload_type,
                  bool marker, std::uint32_t timestamp, const Bytes& payload) {
    const std::int64_t n = report_->frames_sent + batch_frames_;
    if (faults_.close_after_frames >= 0 && n >= faults_.close_after_frames) {
      return Flush() && End("closed after frames");
    }
    if (faults_.stall_after_frames >= 0 && n >= faults_.stall_after_frames) {
      if (!Flush()) return false;
      Stall(fd_, c_);
      return End("stalled");
    }
    if (faults_.oversize_frame_after >= 0 && n >= faults_.oversize_frame_after) {
      if (!Flush()) return false;
      std::uint8_t header[4] = {0x24, static_cast<std::uint8_t>(channel), 0x20, 0x01};  // 8193
      SendAll(fd_, header, sizeof header, c_);
      return End("sent an oversize frame length");
    }
    if (faults_.bad_channel_after >= 0 && n >= faults_.bad_channel_after) {
      if (!Flush()) return false;
      std::uint8_t header[4] = {0x24, 2, 0x00, 0x0C};
      SendAll(fd_, header, sizeof header, c_);
      return End("sent a frame on channel 2");
    }
    if (batch_.size() >= kMaxBatchBytes && !Flush()) return false;
    // The packet is protected in place at the end of the batch, behind room for its frame header.
    const std::size_t at = batch_.size();
    batch_.resize(at + kMaxFrameBytes);
    std::span<std::uint8_t> packet(batch_.data() + at + 4,
                                   stream::InterleavedFrameHeader::kMaxPacketBytes);
    const std::size_t length =
        protect ? sender->Protect(marker, payload_type, timestamp, payload, packet)
                : sender->WritePlain(marker, payload_type, timestamp, payload, packet);
    if (length == 0) {  // too large for one frame: skipped
      batch_.resize(at);
      return true;
    }
    batch_.resize(at + 4 + length);
    const bool corrupt = faults_.corrupt_frame == n ||
                         (faults_.corrupt_every > 0 && (n + 1) % faults_.corrupt_every == 0);
    if (corrupt && length > 12) batch_[at + 4 + 12] ^= 0xFF;
    stream::InterleavedFrameHeader::Write(static_cast<std::uint8_t>(channel),
                                          static_cast<std::uint16_t>(length),
                                          std::span<std::uint8_t, 4>(batch_.data() + at, 4));
    ++batch_frames_;
    return true;
  }

  // Sends what is queued with one send (the socket may take it in several writes). False when
  // the connection must end now.
  bool Flush() {
    if (batch_.empty()) return true;
    if (!SendAll(fd_, batch_.data(), batch_.size(), c_, send_timeout_ms_))
      return End(Stopping(c_) ? "service stopping" : "client gone");
    report_->frames_sent += batch_frames_;
    report_->bytes_sent += static_cast<std::int64_t>(batch_.size());
    batch_.clear();
    batch_frames_ = 0;
    return true;
  }

  bool End(const char* reason) {
    report_->end_reason = reason;
    return false;
  }

 private:
  // A frame header and the largest packet it can carry, with room for the tag.
  static constexpr std::size_t kMaxFrameBytes =
      4 + stream::InterleavedFrameHeader::kMaxPacketBytes + 64;

  int fd_;
  const ServiceContext& c_;
  const FaultPlan& faults_;
  ConnectionReport* report_;
  int send_timeout_ms_;
  std::vector<std::uint8_t> batch_;  // framed packets not yet sent
  std::int64_t batch_frames_ = 0;    // packets in batch_
};

void Log(const ServiceContext& c, const std::string& line) {
  if (c.log) c.log(line);
}

}  // namespace

std::int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ConnectionReport ServeConnection(int fd, const ServiceContext& c) {
  ConnectionReport report;
  const ServiceConfig& config = *c.config;
  auto finish = [&](const char* reason) {
    if (report.end_reason.empty()) report.end_reason = reason;
    shutdown(fd, SHUT_RDWR);
    close(fd);
    return report;
  };

  std::uint8_t prefix[4];
  if (!ReceiveExact(fd, prefix, 4, kRequestTimeoutMs, c)) return finish("no request");
  const std::uint32_t length =
      (std::uint32_t{prefix[0]} << 24) | (prefix[1] << 16) | (prefix[2] << 8) | prefix[3];
  if (length == 0 || length > kMaxRequestBytes) {
    SendReply(fd, ErrorReplyJson(400, "request length out of range"), c);
    return finish("bad request length");
  }
  std::string envelope(length, '\0');
  if (!ReceiveExact(fd, reinterpret_cast<std::uint8_t*>(envelope.data()), length, kRequestTimeoutMs,
                    c)) {
    return finish("request cut short");
  }

  VerifiedRequest request = VerifyRequest(envelope, config, c.request_secrets, WallMilliseconds());
  FaultPlan faults = request.entry ? request.entry->faults : FaultPlan{};
  faults.MergeFrom(config.faults);
  const std::int64_t request_index = c.requests ? c.requests->fetch_add(1) : 0;
  if (faults.fault_requests >= 0 && request_index >= faults.fault_requests) faults = FaultPlan{};
  if (request.ok && faults.fail_authentication) {
    request.ok = false;
    request.error_code = 401;
    request.error_message = "authentication refused (fault)";
  }
  report.request_ok = request.ok;
  report.error_code = request.error_code;
  if (!request.ok) {
    Log(c, "request refused: " + std::to_string(request.error_code) + " " + request.error_message);
    SendReply(fd, ErrorReplyJson(request.error_code, request.error_message), c);
    return finish("request refused");
  }
  if (faults.oversize_reply) {
    SendReply(fd, StatusReplyJson(), static_cast<std::uint32_t>(kMaxReplyBytes + 1), c);
    return finish("sent an oversize reply length");
  }
  if (faults.error_reply) {
    SendReply(fd, ErrorReplyJson(500, "service unavailable (fault)"), c);
    return finish("sent an error reply");
  }
  if (faults.non_json_reply) {
    SendReply(fd, "this is not JSON", c);
    return finish("sent a non-JSON reply");
  }

  std::string error;
  std::shared_ptr<const Clip> clip = c.clip_for ? c.clip_for(*request.entry, &error) : nullptr;
  if (!clip) {
    Log(c, "no media for " + request.entry->id + ": " + error);
    SendReply(fd, ErrorReplyJson(503, "no media for this stream"), c);
    return finish("no media");
  }
  if (!SendReply(fd, StatusReplyJson(), c)) return finish("client gone");
  if (request.playback) {
    Log(c, "recording " + request.entry->id + " window " + std::to_string(request.start_ms) +
               " to " + std::to_string(request.end_ms) + " ms");
  }

  // Live channels began at the service's epoch. A live connection starts at the last point where
  // a decoder can start and catches up from there, so the viewer gets a picture at once and
  // then stays that much behind the channel; recordings start at the requested window.
  const std::uint64_t now_ticks = static_cast<std::uint64_t>(std::max<std::int64_t>(
                                      0, SteadyMilliseconds() - c.live_epoch_ms)) *
                                  90;
  const std::uint64_t live_ticks = clip->DecodableStartAtOrBefore(now_ticks);
  MediaTimeline timeline =
      request.playback
          ? MediaTimeline::Window(clip, request.start_ms, request.end_ms,
                                  request.entry->duration_ms)
          : MediaTimeline::Live(clip, live_ticks, c.video_timestamp_base, c.audio_timestamp_base);

  DescriptionInputs d;
  d.playback = request.playback;
  d.duration_ms = request.entry->duration_ms;
  d.entry = request.entry;
  d.clip = clip.get();
  if (!Random(d.stream_key.data(), d.stream_key.size()) || !MakeKeys(config, &d.video) ||
      !MakeKeys(config, &d.audio)) {
    SendReply(fd, ErrorReplyJson(503, "no keys available"), c);
    return finish("no randomness");
  }
  if (d.audio.ssrc == d.video.ssrc) d.audio.ssrc ^= 0x1;
  d.ranges = timeline.ranges();
  d.video_suite = request.entry->video_suite;
  const bool protect_video = d.video_suite == "AES_CM_128_HMAC_SHA1_80";
  std::string sdp = BuildDescription(d, c.description_secrets);
  if (sdp.empty()) return finish("description failed");
  if (!faults.flip_line.empty()) FlipDescriptionByte(&sdp, faults.flip_line, faults.flip_offset);
  const std::string reply =
      faults.non_json_description ? std::string("<sdp>not json</sdp>") : DescriptionReplyJson(sdp);
  if (reply.size() > kMaxReplyBytes) {
    Log(c, "description too long for one reply");
    return finish("description too long");
  }
  if (!SendReply(fd, reply, c)) return finish("client gone");
  if (faults.non_json_description) return finish("sent a non-JSON description");

  auto video_sender =
      SrtpSender::Create(d.video.key, d.video.ssrc, kVideoTagBytes, d.video.initial_packet_index);
  auto audio_sender =
      SrtpSender::Create(d.audio.key, d.audio.ssrc, kAudioTagBytes, d.audio.initial_packet_index);
  if (!video_sender || !audio_sender) return finish("SRTP session failed");

  const std::size_t max_payload = std::min(config.max_payload, kMaxRtpPayloadBytes);
  Streamer streamer(fd, c, faults, &report,
                    request.playback ? kRecordingSendTimeoutMs : kSendTimeoutMs);
  const std::int64_t start_ms = SteadyMilliseconds();
  const int video_channel = VideoChannel(*clip);
  const int audio_channel = AudioChannel(*clip);
  if (faults.replies_without_media) {
    // An H.264 SEI unit (type 6) is taken from the wire and discarded by the receiver: bytes keep
    // flowing, but nothing reaches a decoder or the sound card.
    const Bytes sei = {0x06, 0x05, 0x01, 0x00, 0x80};
    for (std::uint32_t tick = 0;; tick += 9000) {
      if (!streamer.SendPacket(video_channel, video_sender.get(), protect_video, kVideoPayloadType,
                               true, tick, sei) ||
          !streamer.Flush()) {
        return finish("");
      }
      if (!WaitUntil(SteadyMilliseconds() + 100, c)) return finish("service stopping");
    }
  }
  while (std::optional<TimelineItem> item = timeline.Next()) {
    if (!request.playback &&
        !WaitUntil(start_ms + static_cast<std::int64_t>(item->media_ticks / 90), c)) {
      return finish("service stopping");
    }
    if (item->video) {
      if (faults.withhold_video) continue;
      for (std::size_t u = 0; u < item->units->size(); ++u) {
        const Bytes& unit = (*item->units)[u];
        const std::vector<Bytes> payloads = clip->codec == VideoCodec::kH264
                                                ? PacketizeH264(unit, max_payload)
                                                : PacketizeAv1(unit, max_payload);
        for (std::size_t p = 0; p < payloads.size(); ++p) {
          const bool marker = u + 1 == item->units->size() && p + 1 == payloads.size();
          if (!streamer.SendPacket(video_channel, video_sender.get(), protect_video,
                                   kVideoPayloadType, marker, item->rtp_timestamp, payloads[p])) {
            return finish("");
          }
        }
      }
    } else if (!streamer.SendPacket(audio_channel, audio_sender.get(), true, kAudioPayloadType,
                                    false, item->rtp_timestamp, *item->audio)) {
      return finish("");
    }
    // The item's packets leave together, before the wait for the next item.
    if (!streamer.Flush()) return finish("");
  }
  return finish(request.playback ? "window complete" : "timeline ended");
}

}  // namespace quorix::service
